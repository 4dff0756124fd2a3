// One routine per record for encode, decode and free alike; the fields go
// in the order the probe's side reads them.
#include "rpc/varpconnection_records.h"

namespace QZ_VRN {

// Moves the connection service's records between memory and an XDR stream, the stream's operation
// deciding whether fields are written, read or freed. Fields are chained with &&, so the first
// failure ends the record with 0 while the fields before it stay moved. The order of the calls is
// the wire layout, so it cannot change on one side alone.
int32_t QLX_CALL xdr_varp_args_u16(XdrStream* xdrs, void* object) {
    return xdr_u_short(xdrs, &static_cast<VarpArgsU16*>(object)->value);
}

int32_t QLX_CALL xdr_varp_args_name_tag(XdrStream* xdrs, void* object) {
    VarpArgsNameTag* r = static_cast<VarpArgsNameTag*>(object);
    return xdr_string(xdrs, &r->name, VARPCONNECTION_STRING_MAX) && xdr_u_int(xdrs, &r->tag);
}

int32_t QLX_CALL xdr_varp_args_text2(XdrStream* xdrs, void* object) {
    VarpArgsText2* r = static_cast<VarpArgsText2*>(object);
    return xdr_string(xdrs, &r->text, VARPCONNECTION_STRING_MAX) && xdr_u_int(xdrs, &r->first) &&
           xdr_u_int(xdrs, &r->second);
}

// xdr_bytes refuses a length above 1024. Five bytes travel as a length word, 8 padded bytes and
// the value, 16 bytes in all.
int32_t QLX_CALL xdr_varp_args_block(XdrStream* xdrs, void* object) {
    VarpArgsBlock* r = static_cast<VarpArgsBlock*>(object);
    return xdr_bytes(xdrs, &r->data, &r->length, VARPCONNECTION_BLOCK_MAX) &&
           xdr_u_int(xdrs, &r->value);
}

int32_t QLX_CALL xdr_varp_args_3(XdrStream* xdrs, void* object) {
    VarpArgs3* r = static_cast<VarpArgs3*>(object);
    return xdr_u_int(xdrs, &r->first) && xdr_u_int(xdrs, &r->second) && xdr_u_int(xdrs, &r->third);
}

int32_t QLX_CALL xdr_varp_args_2(XdrStream* xdrs, void* object) {
    VarpArgs2* r = static_cast<VarpArgs2*>(object);
    return xdr_u_int(xdrs, &r->first) && xdr_u_int(xdrs, &r->second);
}

int32_t QLX_CALL xdr_varp_args_1(XdrStream* xdrs, void* object) {
    return xdr_u_int(xdrs, &static_cast<VarpArgs1*>(object)->value);
}

// Each 16-bit field fills a whole word: status -1 travels as 0xFFFFFFFF, and decoding keeps the
// low 16 bits.
int32_t QLX_CALL xdr_varp_status_u16(XdrStream* xdrs, void* object) {
    VarpStatusU16* r = static_cast<VarpStatusU16*>(object);
    return xdr_short(xdrs, &r->status) && xdr_u_short(xdrs, &r->value);
}

int32_t QLX_CALL xdr_varp_status_u32(XdrStream* xdrs, void* object) {
    VarpStatusU32* r = static_cast<VarpStatusU32*>(object);
    return xdr_short(xdrs, &r->status) && xdr_u_int(xdrs, &r->value);
}

// Decoding a non-empty block into null data allocates it; freeing nulls data but leaves length as
// it was.
int32_t QLX_CALL xdr_varp_byte_block(XdrStream* xdrs, void* object) {
    VarpByteBlock* r = static_cast<VarpByteBlock*>(object);
    return xdr_bytes(xdrs, &r->data, &r->length, VARPCONNECTION_BLOCK_MAX);
}

}  // namespace QZ_VRN
