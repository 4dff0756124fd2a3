# XDR unit tests against the static layer; the differential test against
# libtirpc runs on Linux only.
qlx_add_test(xdr_tests
  SOURCES xdr_stream_test.cpp xdr_primitive_test.cpp xdr_composite_test.cpp xdr_decode_free_test.cpp
  LIBS qlx_xdr
  LABELS xdr)

if(NOT WIN32)
  include(${CMAKE_CURRENT_SOURCE_DIR}/tirpc_differential.cmake)
endif()

# Through the shipped library itself (no static layer beside it).
qlx_add_test(xdr_library_tests
  SOURCES xdr_library_test.cpp
  LIBS qlx4xx_varp
  LABELS xdr)
