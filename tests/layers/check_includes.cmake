# Checks every source and header under SOURCE_DIR against the layer map that
# src/CMakeLists.txt writes (MAP): each file must be listed, and each of its
# quoted includes must name the public header or a listed file of a layer its
# own layer may use. Prints every offending include and fails when there is
# one.
#   cmake -DSOURCE_DIR=<src> -DMAP=<build>/qlx_layer_map.txt -P check_includes.cmake
cmake_minimum_required(VERSION 3.20)
if(NOT EXISTS "${MAP}")
  message(FATAL_ERROR "layer map ${MAP} not found: configure the build first")
endif()

get_filename_component(SOURCE_DIR "${SOURCE_DIR}" ABSOLUTE)
file(STRINGS "${MAP}" map_lines)
set(layers "")
foreach(line IN LISTS map_lines)
  if(line MATCHES "^uses ([^ ]+) (.*)$")
    string(REPLACE " " ";" allowed "${CMAKE_MATCH_2}")
    set(uses_${CMAKE_MATCH_1} ${allowed})
    list(APPEND layers ${CMAKE_MATCH_1})
  elseif(line MATCHES "^file ([^ ]+) ([^ ]+)$")
    set(layer_of_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
  endif()
endforeach()

set(problems "")
set(checked 0)
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.h")
list(SORT files)
foreach(file IN LISTS files)
  if(NOT DEFINED layer_of_${file})
    string(APPEND problems "${file}: in no layer: list it in one layer of src/CMakeLists.txt\n")
    continue()
  endif()
  set(layer ${layer_of_${file}})
  file(STRINGS "${SOURCE_DIR}/${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(include IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" target "${include}")
    math(EXPR checked "${checked} + 1")
    if(target STREQUAL "qlx4xx_varp.h" OR target STREQUAL "qlx4xx_varp_ext.h")
      continue()  # the public headers: every layer may use them
    endif()
    if(NOT DEFINED layer_of_${target})
      string(APPEND problems "${file}: includes \"${target}\", which is in no layer\n")
      continue()
    endif()
    set(target_layer ${layer_of_${target}})
    if(NOT target_layer IN_LIST uses_${layer})
      string(APPEND problems "${file} (${layer}) includes \"${target}\" (${target_layer}): "
                             "${layer} may use only ${uses_${layer}}\n")
    endif()
  endforeach()
endforeach()

list(LENGTH files file_count)
if(problems)
  message(FATAL_ERROR "includes against the layer order:\n${problems}")
endif()
message(STATUS "layers: ${file_count} files, ${checked} includes, all in order")
