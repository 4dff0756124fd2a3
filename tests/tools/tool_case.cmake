# One run of qlx_console for check_tool.cmake, written as a JSON file (a
# "case") that the test hands to the script: a regular expression may hold
# semicolons, brackets and newlines, which a CMake list or a -D setting
# would not carry whole.

# The temporary directory each test gets, as the program sees it: under
# Wine a drive path, so GetTempPathA hands the library a usable one.
function(tool_native_path path out)
  if(WIN32)
    string(REPLACE "/" "\\" windows "${path}")
    set(${out} "Z:${windows}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# text as a JSON string, quotes included. Only the characters a test's
# texts hold need escaping: backslash, quote, newline, return and tab.
function(tool_json_string text out)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The items after out as a JSON array of strings.
function(tool_json_array out)
  set(items "")
  foreach(item IN LISTS ARGN)
    tool_json_string("${item}" quoted)
    list(APPEND items "${quoted}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "[${joined}]" PARENT_SCOPE)
endfunction()

# add_tool_case_test(name label tool workdir tempdir settings)
# Adds the test that runs check_tool.cmake on one case: the run's place
# (program, emulator, directories) and the settings, JSON members
# ("args": [...], "exit": 0, ...) as check_tool.cmake describes them, in
# one text: they are read back through ARGV5, which keeps the semicolons
# a regular expression may hold. The case goes through file(GENERATE), so
# a program may be given as $<TARGET_FILE:...>; the path it becomes is
# written as it is, which holds for a build directory without quotes or
# backslashes in its name.
function(add_tool_case_test name label tool workdir tempdir)
  if(NOT ARGC EQUAL 6)
    message(FATAL_ERROR "add_tool_case_test(${name}): wants six arguments, has ${ARGC}")
  endif()
  tool_native_path("${tempdir}" native_tempdir)
  tool_json_array(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
  set(under_wine false)
  if(WIN32)
    set(under_wine true)
  endif()
  set(body "")
  foreach(member tool workdir tempdir native_tempdir)
    tool_json_string("${${member}}" quoted)
    string(APPEND body "  \"${member}\": ${quoted},\n")
  endforeach()
  string(APPEND body "  \"emulator\": ${emulator},\n  \"under_wine\": ${under_wine},\n"
                     "  \"json_check\": \"$<TARGET_FILE:qlx_json_check>\",\n  ${ARGV5}\n")
  set(case_file ${CMAKE_CURRENT_BINARY_DIR}/cases/${name}.json)
  file(GENERATE OUTPUT ${case_file} CONTENT "{\n${body}}\n")
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DCASE=${case_file} -P ${QLX_TOOL_CASE_DIR}/check_tool.cmake)
  set_tests_properties(${name} PROPERTIES TIMEOUT 120 LABELS ${label})
endfunction()

set(QLX_TOOL_CASE_DIR ${CMAKE_CURRENT_LIST_DIR})
