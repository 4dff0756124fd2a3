// Sending: the shared send buffer, the local id and the client-id prefix.
// Nothing here allocates or copies a message body.
#include <functional>

#include "adapter/brq_logger.h"
#include "adapter/io_adapter.h"
#include "capture/traffic_capture.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"
#include "rpcenv/rpcenv_transport_checks.h"
#include "rpcenv/rpcenv_wait.h"

namespace QZ_VRN {

using BRQ::TraceIfWanted;

// Zero before any code runs, and never destroyed (see TransportState).
TransportState transport_state = {};

namespace {

bool inside_send_buffer(const uint8_t* p) {
    std::less_equal<const uint8_t*> le;
    std::less<const uint8_t*> lt;
    const uint8_t* first = transport_state.send_buffer.bytes;
    return le(first, p) && lt(p, first + sizeof transport_state.send_buffer.bytes);
}

// Messages built in the send buffer are checked against its bounds, so a
// bad size or a prefix stepped back too far is refused before the adapter
// reads outside it. Other buffers are the caller's to bound.
void check_send_range(const uint8_t* buffer, uint32_t size, bool prefixed) {
    if (!inside_send_buffer(buffer)) return;
    const uint8_t* first = transport_state.send_buffer.bytes;
    uint32_t offset = static_cast<uint32_t>(buffer - first);
    uint32_t capacity = static_cast<uint32_t>(sizeof transport_state.send_buffer.bytes);
    if (prefixed && offset < 4)
        RPCENV_RAISE(E_RPCENV_PARAM, "no room for the client id in front of the message");
    if (size > capacity - offset)
        RPCENV_RAISE(E_RPCENV_PARAM, "message runs past the end of the send buffer");
}

}  // namespace

int32_t RPCENV_getpid(RpcenvHandle* handle) {
    TraceIfWanted("RPCENV_getpid() called\n");
    return rpcenv_guard<int32_t>(-1, [&]() -> int32_t {
        rpcenv_require_client(handle, "NULL handle", "Invalid handle type");
        uint32_t id = 0;
        handle->connection->Local_Id(&id);  // a failed request leaves 0
        return static_cast<int32_t>(id);
    });
}

int32_t RPCENV_getsid(RpcenvHandle*) {
    TraceIfWanted("RPCENV_getsid() called\n");
    return 0;
}

int32_t RPCENV_Send_Port(RpcenvHandle* handle, uint32_t to_id, uint8_t* buffer, uint32_t size) {
    TraceIfWanted("RPCENV_Send_Port( to_id = 0x%x) called\n", to_id);
    return rpcenv_guard<int32_t>(0, [&]() -> int32_t {
        rpcenv_require_client(handle, nullptr, nullptr);
        // An adapter that disconnects from inside its own send is still
        // running: its library stays loaded until the send has returned.
        RpcenvUseScope use(handle);
        check_send_range(buffer, size, to_id == 0);
        if (to_id == 0) {
            // Port 0 is the probe's own services: they want to know which
            // client speaks. The id goes into the word in front of the
            // message (headroom for a call, reply_prefix for a reply).
            buffer -= 4;
            varp_put_u32(buffer, handle->client_id);
            size += 4;
        }
        uint32_t sent = 0;  // adapters may write the count unconditionally; it is not used
        if (handle->connection->Send(handle->peer_id, to_id, buffer, size, &sent) != 0)
            rpcenv_raise_io_error(handle);
        capture_sent(handle->capture, handle->name, to_id, handle->peer_id, buffer, size);
        TraceIfWanted(
            "RPCENV_Send_Port() sent: msg [type = %d, size = %d, client_id = 0x%08x]\n",
            static_cast<int32_t>(to_id), static_cast<int32_t>(size), handle->client_id);
        return 1;
    });
}

}  // namespace QZ_VRN
