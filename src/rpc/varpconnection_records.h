// Argument and result records of the connection service's nine methods and
// the XDR routines that move them. The host's stubs (client side) and its
// own serving of object 0 use the same records, so the shapes match.
#ifndef QLX_VARPCONNECTION_RECORDS_H
#define QLX_VARPCONNECTION_RECORDS_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/clnt_internal.h"

namespace QZ_VRN {

const uint32_t VARPCONNECTION_TIMEOUT = 25;
const uint32_t VARPCONNECTION_STRING_MAX = 0xFFFFFFFFu;
const uint32_t VARPCONNECTION_BLOCK_MAX = 1024;

struct VarpArgsU16 { uint16_t value; };                         // method 1
struct VarpArgsNameTag { char* name; uint32_t tag; };          // method 2
struct VarpArgsText2 { char* text; uint32_t first; uint32_t second; };  // method 3
struct VarpArgsBlock { uint32_t length; uint8_t* data; uint32_t value; };  // method 4
struct VarpArgs3 { uint32_t first; uint32_t second; uint32_t third; };  // method 5
struct VarpArgs2 { uint32_t first; uint32_t second; };  // methods 6, 8
struct VarpArgs1 { uint32_t value; };                          // method 7

struct VarpStatusU16 { int16_t status; uint16_t value; };  // methods 0, 2
struct VarpStatusU32 { int16_t status; uint32_t value; };  // method 3
// Method 6 answers a VarpByteBlock (clnt_internal.h).

int32_t QLX_CALL xdr_varp_args_u16(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_name_tag(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_text2(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_block(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_3(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_2(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_args_1(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_status_u16(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_status_u32(XdrStream* xdrs, void* object);
int32_t QLX_CALL xdr_varp_byte_block(XdrStream* xdrs, void* object);

}  // namespace QZ_VRN

#endif
