// The registry of host objects and the dispatcher of incoming messages.
#ifndef QLX_SVC_INTERNAL_H
#define QLX_SVC_INTERNAL_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"

namespace QZ_VRN {

const uint32_t SVC_MAX_OBJECTS = 20;
const uint32_t SVC_ARGUMENT_AREA_SIZE = 256;

// Answers 2 for a reply (header filled, in after its 8 bytes), 0 or 1 for a
// message served or dropped, or the message's direction byte when above 2.
uint32_t svc_dispatch(XdrStream* in, XdrStream* out, VarpHeader* header,
                      EmuConnection* connection);
// All slots free, name table empty, XDR to network order.
void svc_reset();
// Registers "varpconnection" (object 0 right after svc_reset).
void svc_register_builtin();
// Object id of a registered name with that tag, or -1.
int32_t svc_lookup_name(const char* name, uint32_t tag);

}  // namespace QZ_VRN

#endif
