// Receiving: the blocking wait that serves incoming calls until the awaited
// reply arrives, the drain of queued messages, and the client-connect
// handshake. Messages are decoded where they landed in rx_buffer.
#include "adapter/adapter_entry_points.h"
#include "adapter/brq_logger.h"
#include "adapter/io_adapter.h"
#include "capture/traffic_capture.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_dispatch.h"
#include "rpcenv/rpcenv_exception.h"
#include "rpcenv/rpcenv_transport_checks.h"
#include "rpcenv/rpcenv_wait.h"

namespace QZ_VRN {

using BRQ::TraceIfWanted;

namespace {

const int32_t RECEIVE_WAIT_FOREVER = -1;
const int32_t DISCARD_WAIT_MS = 100;
// One drain pass ends here even if the probe never pauses, so a channel
// reset (at most 101 passes) always returns.
const uint32_t DISCARD_MAX_MESSAGES = 1024;

// A call served during a wait may itself wait on another handle, which
// leaves that handle's id in the cache: it is taken again for this one.
void refresh_local_id(RpcenvHandle* handle) {
    if (transport_state.cached_local_id_handle == handle) return;
    transport_state.cached_local_id = static_cast<uint32_t>(RPCENV_getpid(handle));
    transport_state.cached_local_id_handle = handle;
}

// The layer above installs the dispatcher once, before any service opens.
DispatchResult dispatch_message(XdrStream* in, XdrStream* reply, VarpHeader* header) {
    if (!transport_state.dispatcher)
        RPCENV_RAISE(E_RPCENV_FAIL, "no message dispatcher installed");
    return transport_state.dispatcher(in, reply, header, &transport_state.dispatch_connection);
}

}  // namespace

void rpcenv_install_dispatcher(MessageDispatcher dispatcher) {
    transport_state.dispatcher = dispatcher;
}

int32_t RPCENV_GetMsg(RpcenvHandle* handle, XdrStream* in, VarpHeader* header) {
    TraceIfWanted("RPCENV_GetMsg() called\n");
    return rpcenv_guard<int32_t>(0, [&]() -> int32_t {
        rpcenv_require_client(handle, nullptr, nullptr);
        RpcenvWaitScope wait(handle);
        refresh_local_id(handle);
        // Stays the answer if the wait fails before any message said otherwise.
        header->bytes[2] = RPC_RECEIVE_FAILED;
        header->bytes[3] = 0;
        for (;;) {
            // Disconnected by a call served meanwhile: the wait fails, and
            // the outermost one on the handle closes it as it returns.
            if (handle->close_pending) return 0;
            uint32_t type = 0;
            uint32_t size = 0;
            int32_t result = rpcenv_receive(handle, &type, &size, RECEIVE_WAIT_FOREVER);
            if (result == QLX_ADAPTER_NO_MESSAGE) return 0;  // ends a wait quietly
            if (result != 0) rpcenv_raise_io_error(handle);
            // Client handles get no sender from the adapter; the handle's own
            // value stands for it, and is where further sends are addressed.
            TraceIfWanted(
                "RPCENV_GetMsg() received: msg [type = %d, size = %d, sender = %08x]\n",
                static_cast<int32_t>(type), static_cast<int32_t>(size), handle->identity);
            handle->peer_id = handle->identity;
            refresh_local_id(handle);
            transport_state.dispatch_connection.pid =
                static_cast<uint16_t>(transport_state.cached_local_id);
            transport_state.dispatch_connection.handle = handle;
            // Whole words: up to 3 bytes past the data, still inside rx_buffer
            // (its size is a multiple of 4).
            uint32_t words = (size + 3) / 4;
            xdr_mem_open(in, handle->rx_buffer, words * 4, XDR_OP_DECODE);
            XdrStream reply = {};
            xdr_mem_open(&reply, transport_state.send_buffer.headroom(), RPC_STREAM_SIZE,
                         XDR_OP_ENCODE);
            switch (dispatch_message(in, &reply, header)) {
                case DispatchResult::keep_waiting:
                    continue;
                case DispatchResult::reply:
                    return 1;
                case DispatchResult::fail:
                    return 0;
            }
            return 0;
        }
    });
}

int32_t RPCENV_DiscardMsg(RpcenvHandle* handle, std::chrono::steady_clock::time_point deadline) {
    TraceIfWanted("RPCENV_DiscardMsg() called\n");
    return rpcenv_guard<int32_t>(0, [&]() -> int32_t {
        rpcenv_require_client(handle, nullptr, nullptr);
        RpcenvUseScope use(handle);
        uint32_t discarded = 0;
        while (discarded < DISCARD_MAX_MESSAGES) {
            uint32_t type = 0;
            uint32_t size = 0;
            // Any failure, an oversized claim included, only ends the drain.
            int32_t result = -1;
            try {
                result = rpcenv_receive(handle, &type, &size, DISCARD_WAIT_MS);
            } catch (const RpcenvException&) {
                result = -1;
            }
            if (result != 0) break;
            ++discarded;
            // A probe that keeps trickling messages in, each within the
            // wait, would otherwise hold the pass for 1024 waits.
            if (deadline != std::chrono::steady_clock::time_point() &&
                std::chrono::steady_clock::now() >= deadline)
                break;
        }
        return discarded ? 1 : 0;
    });
}

int32_t RPCENV_Client_Connect(RpcenvHandle* handle) {
    rpcenv_require_client(handle, nullptr, nullptr);
    // Straight to the connection: the request carries no client-id prefix.
    uint8_t request[4];
    varp_put_u32(request, VARP_CLIENT_CONNECT);
    uint32_t sent = 0;  // not used, but adapters may write it unconditionally
    if (handle->connection->Send(0, 0, request, sizeof request, &sent) != 0)
        rpcenv_raise_io_error(handle);
    capture_sent(handle->capture, handle->name, 0, 0, request, sizeof request);
    TraceIfWanted("VARP_CLIENT_CONNECT message sent\n");
    uint32_t type = 0;
    uint32_t size = 0;
    if (rpcenv_receive(handle, &type, &size, RECEIVE_WAIT_FOREVER) != 0)
        rpcenv_raise_io_error(handle);
    if (size != 4) return 0;
    handle->client_id = varp_u32(handle->rx_buffer);
    TraceIfWanted("VARP_CLIENT_CONNECT response received [id=0x%08x]\n", handle->client_id);
    return 1;
}

}  // namespace QZ_VRN
