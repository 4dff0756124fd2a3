# The differential test links libtirpc, whose C names are ours too, so our
# routines are reached only through dlopen(RTLD_LOCAL) and dlsym: from a test
# module holding the XDR layer (which can be switched to network order), and
# from the shipped library itself (which starts least significant byte
# first). -Bsymbolic keeps the module's calls to its own routines inside it.
add_library(qlx_xdr_under_test MODULE network_order_switch.cpp)
target_link_libraries(qlx_xdr_under_test PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,qlx_xdr>")
target_include_directories(qlx_xdr_under_test PRIVATE ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
target_link_options(qlx_xdr_under_test PRIVATE -Wl,-Bsymbolic -Wl,--no-undefined)
set_target_properties(qlx_xdr_under_test PROPERTIES PREFIX "")
qlx_warnings(qlx_xdr_under_test)

qlx_add_test(xdr_tirpc_differential
  SOURCES xdr_tirpc_differential_test.cpp
  LIBS tirpc ${CMAKE_DL_LIBS}
  LABELS xdr)
target_include_directories(xdr_tirpc_differential BEFORE PRIVATE /usr/include/tirpc)
add_dependencies(xdr_tirpc_differential qlx_xdr_under_test qlx4xx_varp)
target_compile_definitions(xdr_tirpc_differential PRIVATE
  QLX_XDR_UNDER_TEST="$<TARGET_FILE:qlx_xdr_under_test>"
  QLX_LIBRARY_FILE="$<TARGET_FILE:qlx4xx_varp>")
