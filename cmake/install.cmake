# Install rules, in components a packager can split:
#   runtime      the shared library (and its licence)
#   development  the public header, the import libraries (MinGW .dll.a and
#                MSVC .lib), the .def, the CMake package, the pkg-config file
#   tools        qlx_console
#   simulator    the simulated probe's adapter qlx770_io and its images
#   server       reserved for the remote probe server
# The library looks for its firmware images in its own directory and leaves
# the adapter to the platform loader (README, "Installing"), so the adapter
# and the images go beside the library: lib/ on Linux, bin/ on Windows.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QLX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlx4xx_varp CACHE STRING
    "Where the CMake package goes, relative to the prefix")
if(WIN32)
  set(qlx_module_dir ${CMAKE_INSTALL_BINDIR})
else()
  set(qlx_module_dir ${CMAKE_INSTALL_LIBDIR})
endif()

# ---- runtime and development: the library
install(TARGETS qlx4xx_varp EXPORT qlx4xx_varp_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/include/qlx4xx_varp.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(FILES ${QLX_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)

# An MSVC-format import library, made from the .def alone, so that hosts
# built with Microsoft's toolchain link the MinGW-built DLL.
if(WIN32)
  find_program(QLX_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14
               DOC "llvm-dlltool, for the MSVC import library qlx4xx_varp.lib")
  if(QLX_LLVM_DLLTOOL)
    set(QLX_MSVC_IMPORT_LIBRARY ${PROJECT_BINARY_DIR}/lib/qlx4xx_varp.lib)
    add_custom_command(OUTPUT ${QLX_MSVC_IMPORT_LIBRARY}
      COMMAND ${QLX_LLVM_DLLTOOL} -m i386 -d ${QLX_DEF_FILE} -l ${QLX_MSVC_IMPORT_LIBRARY}
      DEPENDS ${QLX_DEF_FILE} VERBATIM)
    add_custom_target(qlx4xx_varp_msvc_import_library ALL DEPENDS ${QLX_MSVC_IMPORT_LIBRARY})
    install(FILES ${QLX_MSVC_IMPORT_LIBRARY} DESTINATION ${CMAKE_INSTALL_LIBDIR}
            COMPONENT development)
  else()
    message(WARNING "llvm-dlltool not found: the MSVC import library qlx4xx_varp.lib is "
            "not built; install Debian's llvm package or set QLX_LLVM_DLLTOOL")
  endif()
endif()

# ---- development: CMake package (qlx4xx_varp::qlx4xx_varp) and pkg-config
install(EXPORT qlx4xx_varp_targets NAMESPACE qlx4xx_varp:: FILE qlx4xx_varp-targets.cmake
        DESTINATION ${QLX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/qlx4xx_varp-config.cmake.in
  ${PROJECT_BINARY_DIR}/package/qlx4xx_varp-config.cmake
  INSTALL_DESTINATION ${QLX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/qlx4xx_varp-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/qlx4xx_varp-config.cmake
              ${PROJECT_BINARY_DIR}/package/qlx4xx_varp-config-version.cmake
        DESTINATION ${QLX_INSTALL_CMAKEDIR} COMPONENT development)

# The .pc file finds its prefix from its own place, so a tree installed with
# --prefix anywhere (or moved) still answers right.
file(RELATIVE_PATH qlx_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qlx_pc_to_prefix "${qlx_pc_to_prefix}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(QLX_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  set(QLX_PC_PREFIX "\${pcfiledir}/${qlx_pc_to_prefix}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/qlx4xx_varp.pc.in
               ${PROJECT_BINARY_DIR}/package/qlx4xx_varp.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/qlx4xx_varp.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

# ---- tools: the console, which loads the library from its own directory or,
# installed, from the library directory beside bin/.
if(TARGET qlx_console)
  file(RELATIVE_PATH qlx_bin_to_modules /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${qlx_module_dir})
  if(qlx_bin_to_modules STREQUAL "")
    set(qlx_bin_to_modules ".")
  endif()
  if(WIN32)
    set(qlx_runtime_name $<TARGET_FILE_NAME:qlx4xx_varp>)
  else()
    set(qlx_runtime_name $<TARGET_SONAME_FILE_NAME:qlx4xx_varp>)
  endif()
  target_compile_definitions(qlx_console PRIVATE
    QLX_CONSOLE_INSTALLED_LIBRARY="${qlx_bin_to_modules}/${qlx_runtime_name}")
  if(NOT WIN32)
    set_target_properties(qlx_console PROPERTIES INSTALL_RPATH "$ORIGIN/${qlx_bin_to_modules}")
  endif()
  install(TARGETS qlx_console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
endif()

# ---- simulator: the adapter as a plain file (no import library, no link
# name: it is only ever loaded), and its images.
if(TARGET qlx770_io)
  install(FILES $<TARGET_FILE:qlx770_io> DESTINATION ${qlx_module_dir} COMPONENT simulator)
  # Only the default probe's image: the others exist for the tests.
  install(FILES ${PROJECT_SOURCE_DIR}/sim/images/qlx770.bin
          DESTINATION ${qlx_module_dir} COMPONENT simulator)
  # Built with the emulated core, the probe is a GPL-2.0 combined work.
  if(QLX_SIM_UNICORN)
    install(FILES ${PROJECT_SOURCE_DIR}/sim/NOTICE-core.txt DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT simulator)
  endif()
endif()
