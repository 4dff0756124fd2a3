# The charts in docs/ show the document's own tables: drawn again from
# docs/performance.md they come out byte for byte the same. Skips (77)
# without matplotlib.
#   -DSOURCE_DIR -DWORK_DIR
cmake_minimum_required(VERSION 3.24)
set(python "")
foreach(candidate python3 /usr/bin/python3)
  execute_process(COMMAND ${candidate} -c "import matplotlib" RESULT_VARIABLE missing
                  OUTPUT_QUIET ERROR_QUIET)
  if(missing EQUAL 0)
    set(python ${candidate})
    break()
  endif()
endforeach()
if(python STREQUAL "")
  message(STATUS "matplotlib not installed (python3-matplotlib): the charts are not checked")
  cmake_language(EXIT 77)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${python} ${SOURCE_DIR}/bench/report.py plots-from-doc
                        ${SOURCE_DIR}/docs/performance.md ${WORK_DIR}
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT code EQUAL 0)
  message(FATAL_ERROR "report.py plots-from-doc failed (${code}):\n${out}")
endif()
foreach(chart performance-times.svg performance-instructions.svg)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK_DIR}/${chart}
                          ${SOURCE_DIR}/docs/${chart} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "docs/${chart} does not show docs/performance.md's table: remake it with "
            "python3 bench/report.py plots-from-doc docs/performance.md docs")
  endif()
  file(READ ${WORK_DIR}/${chart} text)
  foreach(label "ours" "reference")
    string(FIND "${text}" ">${label}<" at)
    if(at LESS 0)
      message(FATAL_ERROR "${chart} has no legend entry '${label}'")
    endif()
  endforeach()
endforeach()
message(STATUS "the charts match the document's tables")
