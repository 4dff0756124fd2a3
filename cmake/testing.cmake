# GoogleTest from Debian's sources, built with whatever compiler this build
# uses, so the same tests run natively, under the sanitizers and under Wine.
set(QLX_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source tree")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${QLX_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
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

# qlx_add_test(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One executable, its tests discovered before they run (so Wine is not
# started at build time).
function(qlx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qlx_test_os GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src
                                             ${CMAKE_SOURCE_DIR}/tests)
  qlx_warnings(${name})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST WORKING_DIRECTORY ${QLX_BIN_DIR}
                       PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT ${QLX_DISCOVERY_TIMEOUT})
endfunction()
