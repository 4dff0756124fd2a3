# Configures the tree once with the given options and checks the outcome.
#   -DSOURCE_DIR -DWORK_DIR (emptied first) -DC_COMPILER -DCXX_COMPILER
#   -DC_FLAGS -DCXX_FLAGS -DOPTIONS=a|b|c
#   -DEXPECT_FAILURE=ON|OFF -DEXPECT=text@@text (each must be in the output)
cmake_minimum_required(VERSION 3.24)
file(REMOVE_RECURSE ${WORK_DIR})
string(REPLACE "|" ";" options "${OPTIONS}")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G Ninja
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
                        "-DCMAKE_C_FLAGS=${C_FLAGS}" "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" ${options}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 100)
# The message as a reader sees it: CMake wraps and indents long lines.
string(REGEX REPLACE "[ \n]+" " " flat "${out}")
set(failures "")
if(EXPECT_FAILURE AND code EQUAL 0)
  string(APPEND failures "the configure succeeded, but must stop\n")
elseif(NOT EXPECT_FAILURE AND NOT code EQUAL 0)
  string(APPEND failures "the configure failed (${code})\n")
endif()
string(REPLACE "@@" ";" expected "${EXPECT}")
foreach(text IN LISTS expected)
  string(FIND "${flat}" "${text}" at)
  if(at LESS 0)
    string(APPEND failures "the output does not name: ${text}\n")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${failures}--- configure output:\n${out}")
endif()
message(STATUS "as expected:\n${out}")
