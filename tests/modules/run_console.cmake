# Runs qlx_console once in WORKDIR and compares its whole standard output
# with the EXPECTED file, and its exit code with EXIT.
#   -DTOOL=path -DEMULATOR=a|b (may be empty) -DWORKDIR=dir -DARGS=a|b|c
#   -DEXPECTED=file -DEXIT=n -DTEMP=dir (this run's own: the temporary
#   directory, and the output when it differs) -DLIBRARY_PATH=dir (Linux:
#   LD_LIBRARY_PATH for the run, may be empty)
cmake_minimum_required(VERSION 3.24)
string(REPLACE "|" ";" emulator "${EMULATOR}")
string(REPLACE "|" ";" args "${ARGS}")
# The library's log goes to a directory of this run's own.
set(temp ${TEMP})
file(REMOVE_RECURSE "${temp}")
file(MAKE_DIRECTORY "${temp}")
if(EMULATOR)
  # Under Wine the Unix TMP and TEMP do not reach the program; the tool's
  # option gives the directory, as a drive path.
  string(REPLACE "/" "\\" native "${temp}")
  list(PREPEND args --tmpdir "Z:${native}")
else()
  set(ENV{TMPDIR} "${temp}")
endif()
set(ENV{TMP} "${temp}")
set(ENV{TEMP} "${temp}")
if(LIBRARY_PATH)
  set(ENV{LD_LIBRARY_PATH} "${LIBRARY_PATH}")
endif()
unset(ENV{BRQ_LOG_ENABLE})
unset(ENV{BRQ_LOG_MASK})
execute_process(COMMAND ${emulator} ${TOOL} ${args} WORKING_DIRECTORY ${WORKDIR}
                RESULT_VARIABLE code OUTPUT_VARIABLE output ERROR_VARIABLE errors)
string(REPLACE "\r\n" "\n" output "${output}")
file(READ ${EXPECTED} expected)
if(NOT output STREQUAL expected)
  file(WRITE ${TEMP}/console_output.txt "${output}")
  execute_process(COMMAND diff -u ${EXPECTED} ${TEMP}/console_output.txt OUTPUT_VARIABLE difference)
  message(FATAL_ERROR "the output differs from ${EXPECTED} (got ${TEMP}/console_output.txt):\n"
                      "${difference}\nstandard error:\n${errors}")
endif()
if(NOT code STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${code}, expected ${EXIT}\n${output}\n${errors}")
endif()
message(STATUS "output and exit code ${code} as expected")
