// The registry of host objects and the dispatcher of incoming messages.
#ifndef QLX_SVC_INTERNAL_H
#define QLX_SVC_INTERNAL_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/rpc_state.h"
#include "rpc/varp_header.h"
#include "rpcenv/rpcenv_dispatch.h"

namespace QZ_VRN {

const uint32_t SVC_ARGUMENT_AREA_SIZE = 256;

// The dispatcher the transport calls for every message a wait receives:
// the awaited reply (header filled, in after its 8 bytes) ends the wait; a
// call to a host object is served and answered; a channel message is
// dropped (svc_channel_message_met).
DispatchResult svc_dispatch(XdrStream* in, XdrStream* out, VarpHeader* header,
                            EmuConnection* connection);
// The RPC layer's part of the one-time initialisation: the registry reset,
// the connection service registered, svc_dispatch installed in the transport.
void svc_initialize();
// All slots free, name table empty, XDR to network order.
void svc_reset();
// A channel message that arrived during a wait for a reply, after its first
// 8 bytes (message) were read from in: traced and dropped.
void svc_channel_message_met(const VarpHeader& message, XdrStream* in);
// Registers "varpconnection" (object 0 right after svc_reset).
void svc_register_builtin();
// Object id of a registered name with that tag, or -1.
int32_t svc_lookup_name(const char* name, uint32_t tag);

}  // namespace QZ_VRN

#endif
