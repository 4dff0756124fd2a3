# Install rules of the loader, all in the component "modload": the library,
# its header, the CMake package (qlx_modload::qlx_modload) and qlx_modload.pc.
include(CMakePackageConfigHelpers)
set(QLX_MODLOAD_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qlx_modload CACHE STRING
    "Where the loader's CMake package goes, relative to the prefix")

install(TARGETS qlx_modload EXPORT qlx_modload_targets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT modload
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT modload NAMELINK_COMPONENT modload
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT modload)
install(FILES ${M}/include/qlx_modload.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT modload)
install(FILES ${QLX_MODLOAD_DEF_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT modload)

install(EXPORT qlx_modload_targets NAMESPACE qlx_modload:: FILE qlx_modload-targets.cmake
        DESTINATION ${QLX_MODLOAD_INSTALL_CMAKEDIR} COMPONENT modload)
configure_package_config_file(${M}/package/qlx_modload-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload-config.cmake
  INSTALL_DESTINATION ${QLX_MODLOAD_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload-config-version.cmake
  VERSION ${QLX_MODLOAD_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload-config.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload-config-version.cmake
        DESTINATION ${QLX_MODLOAD_INSTALL_CMAKEDIR} COMPONENT modload)

# The .pc file finds its prefix from its own place, as the main library's does.
file(RELATIVE_PATH qlx_modload_pc_to_prefix /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" qlx_modload_pc_to_prefix "${qlx_modload_pc_to_prefix}")
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(QLX_MODLOAD_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  set(QLX_MODLOAD_PC_PREFIX "\${pcfiledir}/${qlx_modload_pc_to_prefix}")
endif()
configure_file(${M}/package/qlx_modload.pc.in ${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/package/qlx_modload.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT modload)
