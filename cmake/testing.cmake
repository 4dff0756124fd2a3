# GoogleTest: an installed package (find_package) when one links into this
# build's programs, else the sources (Debian's googletest by default) built
# with whatever compiler this build uses, so the same tests also run as
# 32-bit programs, under Wine and under ThreadSanitizer, which must see
# GoogleTest's own locks.
set(QLX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree, when no package fits")
if(NOT QLX_TSAN)
  find_package(GTest QUIET)
endif()
if(TARGET GTest::gtest_main)
  # A package of another architecture or ABI (a 64-bit one in a 32-bit
  # build) is found all the same: only a link says whether it fits.
  set(qlx_gtest_probe ${CMAKE_BINARY_DIR}/gtest_probe.cpp)
  file(WRITE ${qlx_gtest_probe} "#include <gtest/gtest.h>\nTEST(Probe, Links) {}\n")
  try_compile(QLX_GTEST_PACKAGE_LINKS ${CMAKE_BINARY_DIR}/gtest_probe SOURCES ${qlx_gtest_probe}
              LINK_LIBRARIES GTest::gtest_main CXX_STANDARD 17)
endif()
if(QLX_GTEST_PACKAGE_LINKS)
  message(STATUS "GoogleTest: the installed package ${GTest_DIR}")
else()
  if(NOT EXISTS ${QLX_GTEST_SOURCE}/CMakeLists.txt)
    qlx_dependency_missing("GoogleTest (a package that links, or its sources at ${QLX_GTEST_SOURCE})"
                           "libgtest-dev or googletest" QLX_BUILD_TESTS "the tests")
  endif()
  message(STATUS "GoogleTest: built from ${QLX_GTEST_SOURCE}")
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QLX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
include(GoogleTest)

# Listing a program's tests is quick natively; under Wine, with every
# processor busy starting other test programs, it can take far longer.
if(CMAKE_CROSSCOMPILING)
  set(QLX_DISCOVERY_TIMEOUT 300)
else()
  set(QLX_DISCOVERY_TIMEOUT 60)
endif()

# The tests' own OS services (tests/support/test_os.h), one file per OS.
add_library(qlx_test_os STATIC ${CMAKE_SOURCE_DIR}/tests/support/${QLX_PLATFORM_DIR}/test_os.cpp)
target_include_directories(qlx_test_os PUBLIC ${CMAKE_SOURCE_DIR}/tests PRIVATE ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(qlx_test_os PUBLIC ${CMAKE_DL_LIBS})
qlx_warnings(qlx_test_os)

# Windows only: removes a test's scratch directory once the test's process
# has ended and the library has closed its log there (support/test_os.h).
if(WIN32)
  add_executable(qlx_remove_after_exit ${CMAKE_SOURCE_DIR}/tests/support/win32/remove_after_exit.cpp)
  target_include_directories(qlx_remove_after_exit PRIVATE ${CMAKE_SOURCE_DIR}/src)
  qlx_warnings(qlx_remove_after_exit)
  add_dependencies(qlx_test_os qlx_remove_after_exit)
endif()

# qlx_add_test(name SOURCES a.cpp ... LIBS lib ... [LABELS label ...]
#              [LOADS_ADAPTERS] [ENV VAR=value ...] [DEPENDS target ...]
#              [FIXTURES fixture ...] [RESOURCE_LOCK resource ...]
#              [WORKING_DIRECTORY dir] [DISCOVERY_TIMEOUT seconds])
# One GoogleTest program, its tests discovered when CTest runs (so Wine is
# not started at build time), each test run in the binary directory unless
# told otherwise.
#   LOADS_ADAPTERS  the program connects through the real loader: the
#       simulated probe and its copies under the test images' stems are built
#       first, and on Linux the binary directory goes into LD_LIBRARY_PATH:
#       adapter libraries are found by their bare names through the
#       library's RUNPATH, which a sanitizer's intercepted dlopen no longer
#       sees.
#   ENV, FIXTURES, RESOURCE_LOCK  the CTest properties of every discovered test
#       (ENVIRONMENT, FIXTURES_REQUIRED, RESOURCE_LOCK).
#   DEPENDS  targets built before the program (libraries it loads at run time).
function(qlx_add_test name)
  cmake_parse_arguments(T "LOADS_ADAPTERS" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT"
                        "SOURCES;LIBS;LABELS;ENV;DEPENDS;FIXTURES;RESOURCE_LOCK" ${ARGN})
  if(T_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "qlx_add_test(${name}): unknown arguments ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_WORKING_DIRECTORY)
    set(T_WORKING_DIRECTORY ${QLX_BIN_DIR})
  endif()
  if(NOT T_DISCOVERY_TIMEOUT)
    set(T_DISCOVERY_TIMEOUT ${QLX_DISCOVERY_TIMEOUT})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qlx_test_os GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src
                                             ${CMAKE_SOURCE_DIR}/tests)
  qlx_warnings(${name})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
  if(T_LOADS_ADAPTERS)
    list(APPEND T_DEPENDS qlx770_io e2e_adapter_copies)
    if(NOT WIN32)
      list(APPEND T_ENV "LD_LIBRARY_PATH=${QLX_BIN_DIR}")
    endif()
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  set(properties LABELS "${T_LABELS}")
  if(T_ENV)
    list(APPEND properties ENVIRONMENT "${T_ENV}")
  endif()
  if(T_FIXTURES)
    list(APPEND properties FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${T_WORKING_DIRECTORY}
                       PROPERTIES ${properties} DISCOVERY_TIMEOUT ${T_DISCOVERY_TIMEOUT})
endfunction()
