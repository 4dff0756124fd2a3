// The channel receivers that hosts set per service, and the handing over
// of a received channel message to the one of its service.
#ifndef QLX_EXTENSION_CHANNEL_H
#define QLX_EXTENSION_CHANNEL_H

#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"

namespace QZ_VRN {

// The channel message whose first 8 bytes are header, with in just past
// them, goes to handle's receiver: true when it had one and the message
// was whole; false leaves it to be dropped as without a receiver.
bool channel_message_received(RpcenvHandle* handle, const VarpHeader& header, XdrStream* in);

}  // namespace QZ_VRN

#endif
