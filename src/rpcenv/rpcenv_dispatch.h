// The seam between the transport and the RPC layer above it: the transport
// hands every message a wait receives to one dispatcher, which the RPC layer
// installs at the library's one-time initialisation, and acts on its answer.
#ifndef QLX_RPCENV_DISPATCH_H
#define QLX_RPCENV_DISPATCH_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"

namespace QZ_VRN {

// What a wait does after one message.
enum class DispatchResult : uint8_t {
    keep_waiting,  // served, dropped or unreadable: the awaited reply is still to come
    reply,         // the awaited reply: its header was handed back, the wait succeeds
    fail,          // the wait ends as a failed receive
};

// in: the message, decoded from its first byte; out: a stream over the reply
// area of the send buffer; header: where a reply's header goes (its status
// byte may be set otherwise); connection: the process-wide record of where
// the message came from.
using MessageDispatcher = DispatchResult (*)(XdrStream* in, XdrStream* out, VarpHeader* header,
                                             EmuConnection* connection);

// Every wait from now on dispatches through dispatcher. A wait before any
// dispatcher was installed fails (reported).
void rpcenv_install_dispatcher(MessageDispatcher dispatcher);

}  // namespace QZ_VRN

#endif
