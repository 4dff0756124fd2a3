# One version for the whole product. project(VERSION) is what the build
# uses (SONAME, version resource, CMake package, pkg-config); the public
# header carries it for host programs. The two must agree, so a release that
# changes one and forgets the other stops at configure time.
file(STRINGS ${PROJECT_SOURCE_DIR}/include/qlx4xx_varp.h qlx_version_lines
     REGEX "^#define QLX4XX_VARP_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(part MAJOR MINOR PATCH STRING)
  set(qlx_header_${part} "")
  foreach(line ${qlx_version_lines})
    if(line MATCHES "^#define QLX4XX_VARP_VERSION_${part} +\"?([0-9.]+)\"?$")
      set(qlx_header_${part} ${CMAKE_MATCH_1})
    endif()
  endforeach()
endforeach()
set(qlx_header_version "${qlx_header_MAJOR}.${qlx_header_MINOR}.${qlx_header_PATCH}")
if(NOT qlx_header_version STREQUAL PROJECT_VERSION OR NOT qlx_header_STRING STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "Version mismatch: project(VERSION) is ${PROJECT_VERSION}, but "
          "include/qlx4xx_varp.h says ${qlx_header_version} (text \"${qlx_header_STRING}\"); "
          "set the QLX4XX_VARP_VERSION_* macros and project(VERSION) to the same version")
endif()
