// The RPC client's texts and the stubs of the probe's connection service
// (object 0), used inside the library; its state is in rpc/rpc_state.h.
#ifndef QLX_CLNT_INTERNAL_H
#define QLX_CLNT_INTERNAL_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/rpc_state.h"
#include "rpc/varp_header.h"

namespace QZ_VRN {

// "OK" ... "Bad reply received", "Unknown status returned" from 11 on.
const char* rpc_status_text(uint32_t status);

struct VarpByteBlock {
    uint32_t length;
    uint8_t* data;
};

// The client stubs of the probe's connection service (object 0), methods 0
// to 8 in this order. Only method 2's meaning is fixed (the object id of a
// name); the others are named for what they carry: a query answers, a
// notify awaits no reply. Each stub's method number is in its call, and the
// same order is the serving side's table (svc_varpconnection.cpp).
int32_t varpconnection_query_u16(EmuConnection* c, uint16_t* value);
int32_t varpconnection_notify_u16(EmuConnection* c, uint16_t value);
int32_t varpconnection_lookup_object(EmuConnection* c, uint16_t* object_id, const char* name,
                                     uint32_t tag);
int32_t varpconnection_query_text_u32(EmuConnection* c, uint32_t* value, const char* text,
                                      uint32_t first, uint32_t second);
int32_t varpconnection_notify_block(EmuConnection* c, uint32_t length, const uint8_t* bytes,
                                    uint32_t value);
int32_t varpconnection_notify_three_words(EmuConnection* c, uint32_t first, uint32_t second,
                                          uint32_t third);
VarpByteBlock varpconnection_fetch_block(EmuConnection* c, uint32_t first, uint32_t second);
int32_t varpconnection_notify_word(EmuConnection* c, uint32_t value);
int32_t varpconnection_notify_two_words(EmuConnection* c, uint32_t first, uint32_t second);

}  // namespace QZ_VRN

#endif
