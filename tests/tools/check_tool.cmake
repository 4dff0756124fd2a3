# Runs qlx_console once (or a first command, then the checked one) and checks
# its exit code and output.
#   -DTOOL=path -DEMULATOR=a|b (may be empty) -DWORKDIR=dir -DTEMPDIR=dir
#   -DNATIVE_TEMPDIR=dir (the same as the program sees it) -DUNDER_WINE=ON|OFF
#   -DARGS=a|b|c -DEXIT=n -DMATCH=re1@@re2 -DNOMATCH=re1@@re2 -DFIRST=a|b
# "|" separates arguments and "@@" regular expressions, so both may hold
# semicolons and bars.
cmake_minimum_required(VERSION 3.24)

function(split text separator out)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "${separator}" ";" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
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
if(DEFINED MATCH AND NOT MATCH STREQUAL "")
  string(REPLACE "@@" "\n" patterns "${MATCH}")
  string(REPLACE "\n" ";" patterns "${patterns}")
  foreach(pattern IN LISTS patterns)
    if(NOT out MATCHES "${pattern}")
      string(APPEND failures "output lacks: ${pattern}\n")
    endif()
  endforeach()
endif()
if(DEFINED NOMATCH AND NOT NOMATCH STREQUAL "")
  string(REPLACE "@@" "\n" patterns "${NOMATCH}")
  string(REPLACE "\n" ";" patterns "${patterns}")
  foreach(pattern IN LISTS patterns)
    if(out MATCHES "${pattern}")
      string(APPEND failures "output has: ${pattern}\n")
    endif()
  endforeach()
endif()
if(err MATCHES "AddressSanitizer|runtime error:|LeakSanitizer")
  string(APPEND failures "sanitizer report on standard error\n")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "qlx_console ${args}\n${failures}--- standard output:\n${out}\n--- standard error:\n${err}")
endif()
message(STATUS "qlx_console ${args}: exit ${code}, output as expected")
