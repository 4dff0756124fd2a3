# A fresh directory holding the library and the simulated probe, and one
# firmware image under a chosen name (none when IMAGE is empty):
#   -DDIR=dir -DTOOL=file (copied too, so the directory runs on its own)
#   -DLIBRARY=file -DLIBRARY_NAME=name -DADAPTER=file
#   -DADAPTER_NAME=name (no adapter when ADAPTER is empty)
#   [-DIMAGE=file -DIMAGE_NAME=name]
#   [-DADAPTER_CONTENT=text|elf32|elf64]: instead of the adapter, a file
#   under its name that the loader refuses: a text, the start of a 32-bit
#   ELF shared object, or a 64-bit ELF program (cmake itself)
cmake_minimum_required(VERSION 3.24)
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(COPY_FILE "${LIBRARY}" "${DIR}/${LIBRARY_NAME}")
get_filename_component(tool_name "${TOOL}" NAME)
file(COPY_FILE "${TOOL}" "${DIR}/${tool_name}")
if(DEFINED ADAPTER_CONTENT AND ADAPTER_CONTENT STREQUAL "text")
  # Longer than an ELF header, so the loader reads it as one and refuses it.
  string(REPEAT "not a library, only a text file named like one\n" 4 text)
  file(WRITE "${DIR}/${ADAPTER_NAME}" "${text}")
elseif(DEFINED ADAPTER_CONTENT AND ADAPTER_CONTENT STREQUAL "elf32")
  # A CMake string holds no zero byte; the loader refuses the class byte
  # before it looks at the rest.
  string(ASCII 127 delete)
  string(ASCII 1 one)
  string(REPEAT "${one}" 120 padding)
  file(WRITE "${DIR}/${ADAPTER_NAME}" "${delete}ELF${one}${one}${one}${padding}")
elseif(DEFINED ADAPTER_CONTENT AND ADAPTER_CONTENT STREQUAL "elf64")
  file(COPY_FILE "${CMAKE_COMMAND}" "${DIR}/${ADAPTER_NAME}")
elseif(NOT ADAPTER STREQUAL "")
  file(COPY_FILE "${ADAPTER}" "${DIR}/${ADAPTER_NAME}")
endif()
if(DEFINED IMAGE AND NOT IMAGE STREQUAL "")
  file(COPY_FILE "${IMAGE}" "${DIR}/${IMAGE_NAME}")
endif()
