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

int32_t varpconnection_proc_0(EmuConnection* c, uint16_t* value);
int32_t varpconnection_proc_1(EmuConnection* c, uint16_t value);
int32_t varpconnection_proc_2(EmuConnection* c, uint16_t* object_id, const char* name,
                              uint32_t tag);
int32_t varpconnection_proc_3(EmuConnection* c, uint32_t* value, const char* text, uint32_t a,
                              uint32_t b);
int32_t varpconnection_proc_4(EmuConnection* c, uint32_t length, const uint8_t* bytes,
                              uint32_t value);
int32_t varpconnection_proc_5(EmuConnection* c, uint32_t a, uint32_t b, uint32_t d);
VarpByteBlock varpconnection_proc_6(EmuConnection* c, uint32_t a, uint32_t b);
int32_t varpconnection_proc_7(EmuConnection* c, uint32_t value);
int32_t varpconnection_proc_8(EmuConnection* c, uint32_t a, uint32_t b);

}  // namespace QZ_VRN

#endif
