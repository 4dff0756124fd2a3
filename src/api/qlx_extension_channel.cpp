// Channel messages the probe sends arrive among calls and replies, during
// whatever wait is receiving on their service. Without a receiver they are
// dropped there (the classic behaviour); with one they are handed to it
// where they lie in the receive area, without a copy.
#include "api/qlx_extension_channel.h"

#include "adapter/brq_logger.h"
#include "channel/vexa_header.h"
#include "qlx4xx_varp_ext.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

namespace {

struct ChannelReceiver {
    RpcenvHandle* handle;  // null: a free entry
    QlxChannelReceiver receiver;
    void* context;
};

// One entry per open service at most. A closed service's handle address is
// never given to a later one, so an entry left behind by a closed service
// can never match again; it is simply taken over by the next setting.
ChannelReceiver channel_receivers[RPCENV_MAX_LIVE_HANDLES] = {};

ChannelReceiver* receiver_of(const RpcenvHandle* handle) {
    for (ChannelReceiver& entry : channel_receivers)
        if (entry.handle == handle) return &entry;
    return nullptr;
}

ChannelReceiver* free_entry() {
    for (ChannelReceiver& entry : channel_receivers)
        if (!entry.handle || !rpcenv_handle_is_live(entry.handle)) return &entry;
    return nullptr;
}

bool is_open_client(const EmuConnection* connection) {
    if (!connection) return false;
    RpcenvHandle* handle = connection->handle;
    return handle && handle != EMU_LOCAL_HANDLE && rpcenv_handle_is_live(handle) &&
           handle->kind == RPCENV_KIND_CLIENT;
}

// The header's last 12 bytes after the 8 the dispatcher has read (the
// length, the marker and the first value): the second and third values and
// the spare word, least significant byte first.
const uint32_t HEADER_REST = VEXA_HEADER_SIZE - sizeof(VarpHeader);

}  // namespace

bool channel_message_received(RpcenvHandle* handle, const VarpHeader& header, XdrStream* in) {
    ChannelReceiver* entry = handle ? receiver_of(handle) : nullptr;
    if (!entry || !entry->receiver) return false;
    const uint32_t length = varp_u16(header.bytes);
    // The length is the probe's word: it must lie within what arrived.
    if (in->remaining < 0 || static_cast<uint32_t>(in->remaining) < HEADER_REST + length) {
        BRQ::TraceIfWanted("qlx channel receiver: message claims %u bytes, carries fewer\n", length);
        return false;
    }
    const uint8_t* rest = xdrmem_inline(in, HEADER_REST);
    const uint8_t* data = length ? xdrmem_inline(in, length) : nullptr;
    // Taken before the call: the receiver may set another one, or none.
    QlxChannelReceiver receiver = entry->receiver;
    receiver(entry->context, varp_u32(header.bytes + 4), varp_u32(rest), varp_u32(rest + 4), data,
             length);
    return true;
}

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL qlx_set_channel_receiver(EmuConnection* connection,
                                                             QlxChannelReceiver receiver,
                                                             void* context) {
    if (!is_open_client(connection)) return 0;
    RpcenvHandle* handle = connection->handle;
    ChannelReceiver* entry = receiver_of(handle);
    if (!receiver) {
        if (entry) *entry = ChannelReceiver{};
        return 1;
    }
    if (!entry) entry = free_entry();
    // Cannot run out: there are as many entries as services can be open.
    if (!entry) return 0;
    *entry = ChannelReceiver{handle, receiver, context};
    return 1;
}
