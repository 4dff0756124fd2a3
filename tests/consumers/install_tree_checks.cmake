# What each install component puts into a prefix of its own, file by file;
# the SONAME or the DLL's version resource; and an installed tree without the
# development files running the console against the simulated probe.
# Included by consumer_test.cmake (MODE install_tree).
set(package ${LIBDIR}/cmake/qlx4xx_varp)
string(TOLOWER "${CONFIG}" config)
set(development include/qlx4xx_varp.h ${LIBDIR}/qlx4xx_varp.def
    ${package}/qlx4xx_varp-config.cmake ${package}/qlx4xx_varp-config-version.cmake
    ${package}/qlx4xx_varp-targets.cmake ${package}/qlx4xx_varp-targets-${config}.cmake
    ${LIBDIR}/pkgconfig/qlx4xx_varp.pc)
if(WINDOWS)
  set(expected_runtime bin/qlx4xx_varp.dll share/doc/qlx4xx_varp/LICENSE)
  set(expected_development ${development} ${LIBDIR}/qlx4xx_varp.dll.a ${LIBDIR}/qlx4xx_varp.lib)
  set(expected_tools bin/qlx_console.exe)
  set(expected_simulator bin/qlx770_io.dll bin/qlx770.bin)
else()
  set(expected_runtime ${LIBDIR}/libqlx4xx_varp.so.${VERSION} ${LIBDIR}/libqlx4xx_varp.so.0
      share/doc/qlx4xx_varp/LICENSE)
  set(expected_development ${development} ${LIBDIR}/libqlx4xx_varp.so)
  set(expected_tools bin/qlx_console)
  set(expected_simulator ${LIBDIR}/qlx770_io.so ${LIBDIR}/qlx770.bin)
endif()
# A probe with the emulated core links Unicorn: its GPL notice goes with it.
if(SIM_CORE)
  list(APPEND expected_simulator share/doc/qlx4xx_varp/NOTICE-core.txt)
endif()

foreach(component runtime development tools simulator)
  set(destination ${WORK_DIR}/${component})
  install_components(${destination} ${component})
  file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${destination} ${destination}/*)
  list(SORT installed)
  set(expected ${expected_${component}})
  list(SORT expected)
  if(NOT installed STREQUAL expected)
    string(REPLACE ";" "\n  " installed_text "${installed}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(FATAL_ERROR "component ${component} installs:\n  ${installed_text}\n"
            "expected:\n  ${expected_text}")
  endif()
  message(STATUS "${component}: ${installed}")
endforeach()

if(WINDOWS)
  find_program(windres NAMES i686-w64-mingw32-windres REQUIRED)
  run("reading the DLL's version resource" ${windres} -i ${WORK_DIR}/runtime/bin/qlx4xx_varp.dll
      -O rc)
  string(REPLACE "." ", " numbers "${VERSION}")
  foreach(line "FILEVERSION ${numbers}, 0" "PRODUCTVERSION ${numbers}, 0"
               "VALUE \"FileVersion\", \"${VERSION}\"" "VALUE \"ProductVersion\", \"${VERSION}\""
               "VALUE \"OriginalFilename\", \"qlx4xx_varp.dll\""
               "VALUE \"FileDescription\", \"qlx4xx_varp host library")
    string(FIND "${run_output}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "the version resource lacks '${line}':\n${run_output}")
    endif()
  endforeach()
  message(STATUS "version resource:\n${run_output}")
else()
  find_program(readelf NAMES readelf REQUIRED)
  run("readelf" ${readelf} -d ${WORK_DIR}/runtime/${LIBDIR}/libqlx4xx_varp.so.${VERSION})
  string(REPLACE "." ";" parts "${VERSION}")
  list(GET parts 0 major)
  if(NOT run_output MATCHES "\\(SONAME\\)[^\n]*\\[libqlx4xx_varp\\.so\\.${major}\\]")
    message(FATAL_ERROR "SONAME is not libqlx4xx_varp.so.${major}:\n${run_output}")
  endif()
  file(READ_SYMLINK ${WORK_DIR}/runtime/${LIBDIR}/libqlx4xx_varp.so.${major} target)
  if(NOT target STREQUAL "libqlx4xx_varp.so.${VERSION}")
    message(FATAL_ERROR "libqlx4xx_varp.so.${major} points at ${target}")
  endif()
  message(STATUS "SONAME libqlx4xx_varp.so.${major}")
endif()

# What an end user installs to run the tool, without the development files:
# the tool finds the library, the library its adapter and image.
set(user ${WORK_DIR}/user)
install_components(${user} runtime tools simulator)
if(SANITIZE)
  set(ENV{LD_LIBRARY_PATH} ${user}/${LIBDIR})
endif()
if(WINDOWS)
  run("the installed console" ${EMULATOR} ${user}/bin/qlx_console.exe --tmpdir ${WORK_DIR}/temp
      info --device 3)
else()
  run("the installed console" ${user}/bin/qlx_console --tmpdir ${WORK_DIR}/temp info --device 3)
endif()
expect_output("installed console" "firmware version: +\"QLX770 firmware 1\\.0\\.0\\.6\"")
