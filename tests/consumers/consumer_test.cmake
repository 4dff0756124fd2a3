# One consumer test, run by CTest as cmake -P: install the build into the
# test's own directory, then build and run a consumer against that install
# (or against the source tree), or check what each component installs.
#   MODE        find_package | pkg_config | subproject | msvc_host | install_tree |
#               package_version
#   BUILD_DIR   the build tree of the library to install
#   SOURCE_DIR  its source tree
#   WORK_DIR    this test's own directory (emptied first)
#   C_COMPILER, CXX_COMPILER, TOOLCHAIN (cross builds), EMULATOR ("|"-separated)
#   C_FLAGS, CXX_FLAGS, EXE_LINKER_FLAGS, SHARED_LINKER_FLAGS (the build's own, -m32 say)
#   CONFIG (build type), LIBDIR (CMAKE_INSTALL_LIBDIR), VERSION, WINDOWS, SANITIZE
cmake_minimum_required(VERSION 3.24)
string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
set(consumers ${SOURCE_DIR}/tests/consumers)
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/temp)
# The library's diagnostic log, should it write one, stays in the test's
# directory; under the sanitizers the library's own dlopen does not see its
# RUNPATH, so the directory it would find its adapter in is named.
set(ENV{TMPDIR} ${WORK_DIR}/temp/)
set(ENV{TMP} ${WORK_DIR}/temp)
set(ENV{TEMP} ${WORK_DIR}/temp)

# Runs a command, bounded in time; on failure stops the test with the
# command's own output. Its output in run_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out
                  TIMEOUT 240)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${what} failed (${rc}):\n  ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what pattern)
  if(NOT run_output MATCHES "${pattern}")
    message(FATAL_ERROR "${what}: expected output matching \"${pattern}\", got:\n${run_output}")
  endif()
  message(STATUS "${what}: ${run_output}")
endfunction()

function(install_components destination)
  if(ARGN)
    foreach(component ${ARGN})
      run("install of ${component}" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${destination}
          --component ${component})
    endforeach()
  else()
    run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${destination})
  endif()
endfunction()

# Configures, builds and runs the consumer project in consumers/<project>.
function(build_and_run_project project)
  set(configure ${CMAKE_COMMAND} -S ${consumers}/${project} -B ${WORK_DIR}/build -G Ninja
      -DCMAKE_BUILD_TYPE=${CONFIG} -DCMAKE_C_COMPILER=${C_COMPILER} ${ARGN})
  if(TOOLCHAIN)
    list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
  # A program linked with a sanitized library carries the sanitizer itself;
  # the subproject builds its own, plain library.
  set(sanitize_flags "")
  if(SANITIZE AND NOT project STREQUAL "subproject")
    set(sanitize_flags -fsanitize=address,undefined)
  endif()
  list(APPEND configure "-DCMAKE_C_FLAGS=${C_FLAGS} ${sanitize_flags}"
       "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}"
       "-DCMAKE_EXE_LINKER_FLAGS=${EXE_LINKER_FLAGS} ${sanitize_flags}"
       "-DCMAKE_SHARED_LINKER_FLAGS=${SHARED_LINKER_FLAGS}")
  run("configure of the ${project} consumer" ${configure})
  run("build of the ${project} consumer" ${CMAKE_COMMAND} --build ${WORK_DIR}/build -j 4)
  if(WINDOWS)
    # The consumer's own build copied the DLL, the adapter and the image
    # beside the program, from what the package names.
    run("the ${project} consumer" ${EMULATOR} ${WORK_DIR}/build/consumer.exe)
  else()
    run("the ${project} consumer" ${WORK_DIR}/build/consumer)
  endif()
  expect_output("${project} consumer" "consumer: ok v${VERSION}")
endfunction()

if(MODE STREQUAL "find_package")
  install_components(${prefix})
  if(SANITIZE)
    set(ENV{LD_LIBRARY_PATH} ${prefix}/${LIBDIR})
  endif()
  build_and_run_project(find_package -DCMAKE_PREFIX_PATH=${prefix})

elseif(MODE STREQUAL "subproject")
  build_and_run_project(subproject -DQLX_SOURCE_DIR=${SOURCE_DIR}
                        -DCMAKE_CXX_COMPILER=${CXX_COMPILER})

elseif(MODE STREQUAL "pkg_config")
  install_components(${prefix})
  set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
  find_program(pkg_config NAMES pkg-config pkgconf REQUIRED)
  run("pkg-config --modversion" ${pkg_config} --modversion qlx4xx_varp)
  string(STRIP "${run_output}" modversion)
  if(NOT modversion STREQUAL VERSION)
    message(FATAL_ERROR "pkg-config gives version ${modversion}, the build ${VERSION}")
  endif()
  run("pkg-config --cflags" ${pkg_config} --cflags qlx4xx_varp)
  separate_arguments(cflags UNIX_COMMAND "${run_output}")
  run("pkg-config --libs" ${pkg_config} --libs qlx4xx_varp)
  separate_arguments(libs UNIX_COMMAND "${run_output}")
  run("pkg-config --variable=libdir" ${pkg_config} --variable=libdir qlx4xx_varp)
  string(STRIP "${run_output}" libdir)
  set(sanitize_flags "")
  if(SANITIZE)
    set(sanitize_flags -fsanitize=address,undefined)
    set(ENV{LD_LIBRARY_PATH} ${libdir})
  endif()
  separate_arguments(build_flags UNIX_COMMAND "${C_FLAGS} ${EXE_LINKER_FLAGS}")
  run("compile of the pkg-config consumer" ${C_COMPILER} ${build_flags} ${sanitize_flags} ${cflags}
      ${consumers}/consumer.c -o ${WORK_DIR}/consumer ${libs} -Wl,-rpath,${libdir})
  run("the pkg-config consumer" ${WORK_DIR}/consumer)
  expect_output("pkg-config consumer" "consumer: ok v${VERSION}")

elseif(MODE STREQUAL "msvc_host")
  install_components(${prefix} runtime development simulator)
  find_program(clang NAMES clang clang-14 REQUIRED)
  find_program(lld_link NAMES lld-link lld-link-14 REQUIRED)
  set(run_dir ${WORK_DIR}/run)
  file(MAKE_DIRECTORY ${run_dir})
  run("compile of the MSVC-ABI host" ${clang} --target=i686-pc-windows-msvc -ffreestanding
      -fno-builtin -O1 -Wall -Werror -I${prefix}/include -c ${consumers}/msvc_host.c
      -o ${WORK_DIR}/msvc_host.obj)
  run("link of the MSVC-ABI host" ${lld_link} /nologo /subsystem:console /entry:mainCRTStartup
      /nodefaultlib /safeseh:no ${WORK_DIR}/msvc_host.obj ${prefix}/${LIBDIR}/qlx4xx_varp.lib
      ${KERNEL32_IMPORT_LIBRARY} /out:${run_dir}/msvc_host.exe)
  file(COPY ${prefix}/bin/qlx4xx_varp.dll ${prefix}/bin/qlx770_io.dll ${prefix}/bin/qlx770.bin
       DESTINATION ${run_dir})
  run("the MSVC-ABI host" ${EMULATOR} ${run_dir}/msvc_host.exe)
  expect_output("MSVC-ABI host" "msvc_host: ok")

elseif(MODE STREQUAL "package_version")
  # While the major version is 0, a minor version is a compatibility line:
  # a request for 0.2 takes 0.2.x only.
  install_components(${prefix} runtime development)
  string(REPLACE "." ";" parts "${VERSION}")
  list(GET parts 0 major)
  list(GET parts 1 minor)
  math(EXPR older "${minor} - 1")
  math(EXPR newer "${minor} + 1")
  set(requests "${major}.${minor}|taken ${VERSION}" "${VERSION}|taken ${VERSION}"
      "${major}.${newer}|refused" "1.0|refused")
  if(older GREATER_EQUAL 0)
    list(APPEND requests "${major}.${older}|refused")
  endif()
  foreach(row IN LISTS requests)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 request)
    list(GET fields 1 answer)
    file(REMOVE_RECURSE ${WORK_DIR}/build)
    run("configure asking for ${request}" ${CMAKE_COMMAND} -S ${consumers}/package_version
        -B ${WORK_DIR}/build -G Ninja -DCMAKE_PREFIX_PATH=${prefix} -DREQUEST=${request})
    expect_output("request for ${request}" "package: ${answer} for ${request}\n")
  endforeach()

elseif(MODE STREQUAL "install_tree")
  include(${consumers}/install_tree_checks.cmake)

else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
