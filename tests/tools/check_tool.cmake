# Runs qlx_console once (or a first command, then the checked one) and checks
# its exit code and output.
#   -DTOOL=path -DEMULATOR=a|b (may be empty) -DWORKDIR=dir -DTEMPDIR=dir
#   -DNATIVE_TEMPDIR=dir (the same as the program sees it) -DUNDER_WINE=ON|OFF
#   -DARGS=a|b|c -DEXIT=n -DMATCH=re1@@re2 -DNOMATCH=re1@@re2 -DFIRST=a|b
#   -DONCE=re1@@re2 (each must match exactly once)
#   -DCLEAN=ON: nothing named qlx_console_demo.* is left in TEMPDIR
#   -DENV=NAME=VALUE@@... (set for the tool's run; an empty VALUE stays set)
#   -DPREPARE=stale_log|qz_file|qz_other_owner: before the run, an earlier
#   session's log file, a file where the .QZ directory goes, or a .QZ
#   directory owned by the user nobody
#   -DJSON=path~re@@path~re -DJSON_CHECK=program: standard output is one
#   JSON object, parsed by the program (json_check.cpp); the member at each
#   dot-separated path (array elements by number) matches re
#   -DSTREAMS=ON (implied by JSON): standard output and standard error are
#   read apart; MATCH, NOMATCH and ONCE then check standard output alone,
#   -DERRMATCH=re1@@re2 and -DERRNOMATCH=re1@@re2 standard error. Otherwise
#   both go through one pipe, in the order written, and the checks read that.
#   -DBACKGROUND=a|b: the tool is run once more with these arguments 0.7 s
#   after the checked run started, beside it (its output dropped)
#   -DCHECK_FILE=path -DFILEMATCH=re1@@re2: after the run the file holds a
#   match of each (and is removed first)
#   -DWRAPPER=program|a|b: the checked run goes through the program, which
#   ends its arguments with "--" and then runs the tool
# "|" separates arguments and "@@" regular expressions, so both may hold
# semicolons and bars.
cmake_minimum_required(VERSION 3.24)

# Every optional setting defaults to empty: if(NAME STREQUAL "") on a name
# that was never set compares the name itself.
foreach(setting BACKGROUND CHECK_FILE EMULATOR ENV ERRMATCH ERRNOMATCH FILEMATCH FIRST JSON
                JSON_CHECK MATCH NOMATCH ONCE PREPARE WRAPPER)
  if(NOT DEFINED ${setting})
    set(${setting} "")
  endif()
endforeach()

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
split("${BACKGROUND}" "|" background)
split("${WRAPPER}" "|" wrapper)
if(UNDER_WINE)
  # Under Wine the Unix TMP and TEMP do not reach the program; the tool's
  # own option sets them inside it.
  list(PREPEND args --tmpdir "${NATIVE_TEMPDIR}")
  if(NOT BACKGROUND STREQUAL "")
    list(PREPEND background --tmpdir "${NATIVE_TEMPDIR}")
  endif()
  if(NOT FIRST STREQUAL "")
    list(PREPEND first --tmpdir "${NATIVE_TEMPDIR}")
  endif()
endif()
file(REMOVE_RECURSE "${TEMPDIR}")
if(NOT CHECK_FILE STREQUAL "")
  file(REMOVE "${CHECK_FILE}")
endif()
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

if(PREPARE STREQUAL "stale_log")
  file(WRITE "${TEMPDIR}/.QZ/emulation/qlx770_varp.io.qlx770.0.log"
       "M      QLX770v2 Logfile\nM     01/02/03 04:05:06:007 | \n")
  file(CHMOD_RECURSE "${TEMPDIR}/.QZ" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
elseif(PREPARE STREQUAL "qz_file")
  file(WRITE "${TEMPDIR}/.QZ" "a file where the library wants a directory\n")
elseif(PREPARE STREQUAL "qz_other_owner")
  file(MAKE_DIRECTORY "${TEMPDIR}/.QZ")
  execute_process(COMMAND chown nobody "${TEMPDIR}/.QZ" RESULT_VARIABLE chowned)
  if(NOT chowned EQUAL 0)
    message(FATAL_ERROR "cannot give ${TEMPDIR}/.QZ to the user nobody")
  endif()
endif()
# cmake -E env keeps a variable set to the empty text, which set(ENV) would
# remove.
set(environment "")
split_patterns("${ENV}" env)
if(env_count GREATER 0)
  math(EXPR last "${env_count} - 1")
  foreach(i RANGE ${last})
    list(APPEND environment "${env_${i}}")
  endforeach()
endif()
set(launcher "")
if(NOT environment STREQUAL "")
  set(launcher ${CMAKE_COMMAND} -E env ${environment})
endif()

if(NOT FIRST STREQUAL "")
  execute_process(COMMAND ${emulator} "${TOOL}" ${first} WORKING_DIRECTORY "${WORKDIR}"
                  RESULT_VARIABLE first_code OUTPUT_VARIABLE first_out ERROR_VARIABLE first_out)
  message(STATUS "first command (${first}) exited ${first_code}")
endif()

if(NOT JSON STREQUAL "")
  set(STREAMS ON)
endif()
if(STREAMS)
  execute_process(COMMAND ${launcher} ${wrapper} ${emulator} "${TOOL}" ${args}
                  WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE code OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
else()
  # One pipe for both, as a terminal shows them: two pipes read apart would
  # lose the order of the tool's lines against the library's.
  set(shell_script "exec \"$@\" 2>&1")
  if(NOT BACKGROUND STREQUAL "")
    # The second run's words, quoted for the shell.
    set(quoted "")
    foreach(word ${emulator} "${TOOL}" ${background})
      string(REPLACE "'" "'\\''" word "${word}")
      string(APPEND quoted " '${word}'")
    endforeach()
    set(shell_script "(sleep 0.7; ${quoted} >/dev/null 2>&1) & ${shell_script}")
  endif()
  execute_process(COMMAND sh -c "${shell_script}" sh ${launcher} ${wrapper} ${emulator} "${TOOL}"
                          ${args}
                  WORKING_DIRECTORY "${WORKDIR}" RESULT_VARIABLE code OUTPUT_VARIABLE out)
  set(err "${out}")
endif()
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
split_patterns("${ERRMATCH}" errmatch)
foreach(i RANGE ${errmatch_count})
  if(i EQUAL errmatch_count OR errmatch_${i} STREQUAL "")
    continue()
  endif()
  if(NOT err MATCHES "${errmatch_${i}}")
    string(APPEND failures "standard error lacks: ${errmatch_${i}}\n")
  endif()
endforeach()
split_patterns("${ERRNOMATCH}" errnomatch)
foreach(i RANGE ${errnomatch_count})
  if(i EQUAL errnomatch_count OR errnomatch_${i} STREQUAL "")
    continue()
  endif()
  if(err MATCHES "${errnomatch_${i}}")
    string(APPEND failures "standard error has: ${errnomatch_${i}}\n")
  endif()
endforeach()
if(NOT CHECK_FILE STREQUAL "")
  set(file_text "")
  if(EXISTS "${CHECK_FILE}")
    file(READ "${CHECK_FILE}" file_text)
  else()
    string(APPEND failures "no file ${CHECK_FILE}\n")
  endif()
  split_patterns("${FILEMATCH}" filematch)
  foreach(i RANGE ${filematch_count})
    if(i EQUAL filematch_count OR filematch_${i} STREQUAL "")
      continue()
    endif()
    if(NOT file_text MATCHES "${filematch_${i}}")
      string(APPEND failures "${CHECK_FILE} lacks: ${filematch_${i}}\n")
    endif()
  endforeach()
endif()
split_patterns("${JSON}" json)
if(json_count GREATER 0)
  # Parsed back by nlohmann-json, as a script reading the output would.
  set(json_file "${TEMPDIR}/standard_output.json")
  file(WRITE "${json_file}" "${out}")
  set(checks "")
  math(EXPR last "${json_count} - 1")
  foreach(i RANGE ${last})
    list(APPEND checks "${json_${i}}")
  endforeach()
  execute_process(COMMAND ${emulator} "${JSON_CHECK}" "${json_file}" ${checks}
                  RESULT_VARIABLE json_code OUTPUT_VARIABLE json_out ERROR_VARIABLE json_out)
  if(NOT json_code EQUAL 0)
    string(APPEND failures "${json_out}")
  endif()
endif()
if(CLEAN)
  file(GLOB left "${TEMPDIR}/qlx_console_demo.*")
  if(NOT left STREQUAL "")
    string(APPEND failures "left behind: ${left}\n")
  endif()
endif()
if(err MATCHES "AddressSanitizer|runtime error:|LeakSanitizer")
  string(APPEND failures "sanitizer report on standard error\n")
endif()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "qlx_console ${args}\n${failures}--- standard output:\n${out}\n--- standard error:\n${err}")
endif()
message(STATUS "qlx_console ${args}: exit ${code}, output as expected")
