# Runs qlx_console once (or a first command, then the checked one) and checks
# its exit code and output.
#   -DTOOL=path -DEMULATOR=a|b (may be empty) -DWORKDIR=dir -DTEMPDIR=dir
#   -DNATIVE_TEMPDIR=dir (the same as the program sees it) -DUNDER_WINE=ON|OFF
#   -DARGS=a|b|c -DEXIT=n -DMATCH=re1@@re2 -DNOMATCH=re1@@re2 -DFIRST=a|b
#   -DONCE=re1@@re2 (each must match exactly once)
# "|" separates arguments and "@@" regular expressions, so both may hold
# semicolons and bars.
cmake_minimum_required(VERSION 3.24)

function(split text separator out)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "${separator}" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The patterns of an "@@"-separated text, one at a time into a numbered set
# of variables: a pattern may hold newlines, semicolons and brackets, which
# a CMake list would not keep.
function(split_patterns text prefix)
  set(count 0)
  while(NOT text STREQUAL "")
    string(FIND "${text}" "@@" at)
    if(at EQUAL -1)
      set(piece "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${at} piece)
      math(EXPR rest "${at} + 2")
      string(SUBSTRING "${text}" ${rest} -1 text)
    endif()
    set(${prefix}_${count} "${piece}" PARENT_SCOPE)
    math(EXPR count "${count} + 1")
  endwhile()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

split("${EMULATOR}" "|" emulator)
split("${ARGS}" "|" args)
split("${FIRST}" "|" first)
if(UNDER_WINE)
  # Under Wine the Unix TMP and TEMP do not reach the program; the tool's
  # own option sets them inside it.
  list(PREPEND args --tmpdir "${NATIVE_TEMPDIR}")
  if(NOT FIRST STREQUAL "")
    list(PREPEND first --tmpdir "${NATIVE_TEMPDIR}")
  endif()
endif()
file(REMOVE_RECURSE "${TEMPDIR}")
file(MAKE_DIRECTORY "${TEMPDIR}")
# Wine keeps its server's socket under TMPDIR: leave that alone for a
# program run under Wine.
if(NOT UNDER_WINE)
  set(ENV{TMPDIR} "${NATIVE_TEMPDIR}")
endif()
set(ENV{TMP} "${NATIVE_TEMPDIR}")
set(ENV{TEMP} "${NATIVE_TEMPDIR}")
unset(ENV{BRQ_LOG_ENABLE})
unset(ENV{BRQ_LOG_MASK})

if(NOT FIRST STREQUAL "")
  execute_process(COMMAND ${emulator} "${TOOL}" ${first} WORKING_DIRECTORY "${WORKDIR}"
                  RESULT_VARIABLE first_code OUTPUT_VARIABLE first_out ERROR_VARIABLE first_out)
  message(STATUS "first command (${first}) exited ${first_code}")
endif()

execute_process(COMMAND ${emulator} "${TOOL}" ${args} WORKING_DIRECTORY "${WORKDIR}"
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(failures "")
if(NOT "${code}" STREQUAL "${EXIT}")
  string(APPEND failures "exit code ${code}, expected ${EXIT}\n")
endif()
split_patterns("${MATCH}" match)
foreach(i RANGE ${match_count})
  if(i EQUAL match_count OR match_${i} STREQUAL "")
    continue()
  endif()
  if(NOT out MATCHES "${match_${i}}")
    string(APPEND failures "output lacks: ${match_${i}}\n")
  endif()
endforeach()
split_patterns("${NOMATCH}" nomatch)
foreach(i RANGE ${nomatch_count})
  if(i EQUAL nomatch_count OR nomatch_${i} STREQUAL "")
    continue()
  endif()
  if(out MATCHES "${nomatch_${i}}")
    string(APPEND failures "output has: ${nomatch_${i}}\n")
  endif()
endforeach()
# Counted by removing each match: MATCHALL would give a list, which
# brackets in the matched text could merge.
split_patterns("${ONCE}" once)
foreach(i RANGE ${once_count})
  if(i EQUAL once_count OR once_${i} STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "${once_${i}}" "" without "${out}")
  string(REGEX MATCH "${once_${i}}" one "${out}")
  string(LENGTH "${out}" whole)
  string(LENGTH "${without}" left)
  string(LENGTH "${one}" size)
  math(EXPR removed "${whole} - ${left}")
  if(size EQUAL 0 OR NOT removed EQUAL size)
    string(APPEND failures "output lacks or repeats (want it once): ${once_${i}}\n")
  endif()
endforeach()
if(err MATCHES "AddressSanitizer|runtime error:|LeakSanitizer")
  string(APPEND failures "sanitizer report on standard error\n")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "qlx_console ${args}\n${failures}--- standard output:\n${out}\n--- standard error:\n${err}")
endif()
message(STATUS "qlx_console ${args}: exit ${code}, output as expected")
