# Runs qlx_console once (or a first command, then the checked one) and checks
# its exit code and output. -DCASE=file names a JSON object (written by
# add_tool_case_test in tool_case.cmake) whose members say what to run and
# what to check; every member but the first six may be left out:
#   tool, emulator (a list, may be empty), workdir, tempdir, native_tempdir
#   (the same as the program sees it), under_wine (true or false)
#   args: the tool's arguments; exit: the exit code it must give
#   match, nomatch: regular expressions the output must and must not match
#   once: each must match exactly once
#   first: arguments of a run before the checked one (its output dropped)
#   clean: true: nothing named qlx_console_demo.* is left in tempdir
#   env: NAME=VALUE entries set for the tool's run (an empty VALUE stays set)
#   prepare: stale_log, qz_file or qz_other_owner: before the run, an
#   earlier session's log file, a file where the .QZ directory goes, or a
#   .QZ directory owned by the user nobody
#   json: "path~re" entries, with json_check the program that reads them:
#   standard output is one JSON object, parsed by the program
#   (json_check.cpp); the member at each dot-separated path (array elements
#   by number) matches re
#   streams: true (implied by json): standard output and standard error are
#   read apart; match, nomatch and once then check standard output alone,
#   errmatch and errnomatch standard error. Otherwise both go through one
#   pipe, in the order written, and the checks read that.
#   background: the tool is run once more with these arguments 0.7 s after
#   the checked run started, beside it (its output dropped)
#   file, filematch: after the run the file holds a match of each (and is
#   removed first)
#   wrapper: the checked run goes through this program and its arguments,
#   which end with "--" and then run the tool
cmake_minimum_required(VERSION 3.24)

if(NOT DEFINED CASE)
  message(FATAL_ERROR "check_tool.cmake: give the case file with -DCASE=file")
endif()
file(READ "${CASE}" case)

# A member left out reads as empty, so an unset setting never runs or
# checks anything.
function(case_text member out)
  string(JSON value ERROR_VARIABLE missing GET "${case}" ${member})
  if(NOT missing STREQUAL "NOTFOUND")
    set(value "")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The elements of an array member into a numbered set of variables,
# prefix_0 and on, and prefix_count: a pattern may hold newlines,
# semicolons and brackets, which a CMake list would not keep.
function(case_patterns member prefix)
  set(count 0)
  string(JSON kind ERROR_VARIABLE missing TYPE "${case}" ${member})
  if(missing STREQUAL "NOTFOUND")
    if(NOT kind STREQUAL "ARRAY")
      message(FATAL_ERROR "${CASE}: \"${member}\" is not a list")
    endif()
    string(JSON count LENGTH "${case}" ${member})
  endif()
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      string(JSON piece GET "${case}" ${member} ${i})
      set(${prefix}_${i} "${piece}" PARENT_SCOPE)
    endforeach()
  endif()
  set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

# Each pattern of the case's member against the text in the variable named
# text_variable: it must be found there when present is TRUE, must not be
# when FALSE; each miss adds "LABEL PATTERN" to failures.
function(check_patterns member text_variable present label)
  case_patterns(${member} pattern)
  if(pattern_count EQUAL 0)
    return()
  endif()
  set(text "${${text_variable}}")
  math(EXPR last "${pattern_count} - 1")
  foreach(i RANGE ${last})
    if(pattern_${i} STREQUAL "")
      continue()
    endif()
    set(found FALSE)
    if(text MATCHES "${pattern_${i}}")
      set(found TRUE)
    endif()
    if(NOT found STREQUAL present)
      string(APPEND failures "${label} ${pattern_${i}}\n")
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

# An array member as a list of command words; a semicolon in a word stays
# in it.
function(case_words member out)
  case_patterns(${member} word)
  set(words "")
  if(word_count GREATER 0)
    math(EXPR last "${word_count} - 1")
    foreach(i RANGE ${last})
      string(REPLACE ";" "\\;" piece "${word_${i}}")
      list(APPEND words "${piece}")
    endforeach()
  endif()
  set(${out} "${words}" PARENT_SCOPE)
endfunction()

foreach(member tool workdir tempdir native_tempdir under_wine exit)
  string(JSON value ERROR_VARIABLE missing GET "${case}" ${member})
  if(NOT missing STREQUAL "NOTFOUND")
    message(FATAL_ERROR "${CASE}: no \"${member}\"")
  endif()
endforeach()
case_text(tool TOOL)
case_text(workdir WORKDIR)
case_text(tempdir TEMPDIR)
case_text(native_tempdir NATIVE_TEMPDIR)
case_text(under_wine UNDER_WINE)
case_text(exit EXIT)
case_text(json_check JSON_CHECK)
case_text(prepare PREPARE)
case_text(clean CLEAN)
case_text(streams STREAMS)
case_text(file CHECK_FILE)
case_words(emulator emulator)
case_words(args args)
case_words(first first)
case_words(background background)
case_words(wrapper wrapper)
if(UNDER_WINE)
  # Under Wine the Unix TMP and TEMP do not reach the program; the tool's
  # own option sets them inside it.
  list(PREPEND args --tmpdir "${NATIVE_TEMPDIR}")
  if(NOT background STREQUAL "")
    list(PREPEND background --tmpdir "${NATIVE_TEMPDIR}")
  endif()
  if(NOT first STREQUAL "")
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
case_patterns(env env)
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

if(NOT first STREQUAL "")
  execute_process(COMMAND ${emulator} "${TOOL}" ${first} WORKING_DIRECTORY "${WORKDIR}"
                  RESULT_VARIABLE first_code OUTPUT_VARIABLE first_out ERROR_VARIABLE first_out)
  message(STATUS "first command (${first}) exited ${first_code}")
endif()

case_patterns(json json)
if(json_count GREATER 0)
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
  if(NOT background STREQUAL "")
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
check_patterns(match out TRUE "output lacks:")
check_patterns(nomatch out FALSE "output has:")
# Counted by removing each match: MATCHALL would give a list, which
# brackets in the matched text could merge.
case_patterns(once once)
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
check_patterns(errmatch err TRUE "standard error lacks:")
check_patterns(errnomatch err FALSE "standard error has:")
if(NOT CHECK_FILE STREQUAL "")
  set(file_text "")
  if(EXISTS "${CHECK_FILE}")
    file(READ "${CHECK_FILE}" file_text)
  else()
    string(APPEND failures "no file ${CHECK_FILE}\n")
  endif()
  check_patterns(filematch file_text TRUE "${CHECK_FILE} lacks:")
endif()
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
