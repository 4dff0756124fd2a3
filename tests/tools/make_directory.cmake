# A fresh directory holding the library and the simulated probe, and one
# firmware image under a chosen name (none when IMAGE is empty):
#   -DDIR=dir -DLIBRARY=file -DLIBRARY_NAME=name -DADAPTER=file
#   -DADAPTER_NAME=name (no adapter when ADAPTER is empty)
#   [-DIMAGE=file -DIMAGE_NAME=name]
cmake_minimum_required(VERSION 3.24)
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
file(COPY_FILE "${LIBRARY}" "${DIR}/${LIBRARY_NAME}")
if(NOT ADAPTER STREQUAL "")
  file(COPY_FILE "${ADAPTER}" "${DIR}/${ADAPTER_NAME}")
endif()
if(DEFINED IMAGE AND NOT IMAGE STREQUAL "")
  file(COPY_FILE "${IMAGE}" "${DIR}/${IMAGE_NAME}")
endif()
