// Serving the probe's calls to host objects while the host has no call of
// its own waiting: what a classic wait does with every message that is not
// its reply, done for a bounded time and a bounded number of messages.
#include <climits>

#include "adapter/brq_logger.h"
#include "channel/vexa_header.h"
#include "qlx4xx_varp_ext.h"
#include "rpc/svc_internal.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"
#include "rpcenv/rpcenv_transport_checks.h"
#include "rpcenv/rpcenv_wait.h"

namespace QZ_VRN {

namespace {

// The adapter's answer for "nothing came within the time-out".
const int32_t RECEIVE_NO_MESSAGE = -9;
// One serving returns after this many messages even from a probe that
// never pauses, as a channel drain pass does.
const uint32_t SERVE_MAX_MESSAGES = 1024;

// As the classic wait keeps it: the local id of the handle that received
// last, taken again when another handle received meanwhile.
void refresh_local_id(RpcenvHandle* handle) {
    if (transport_state.cached_local_id_handle == handle) return;
    transport_state.cached_local_id = static_cast<uint32_t>(RPCENV_getpid(handle));
    transport_state.cached_local_id_handle = handle;
}

// A call of the probe, as the dispatcher will take it: neither a reply nor
// a channel message. Decided before dispatching, since a method without a
// reply is served as quietly as a dropped message.
bool is_call(const uint8_t* body, uint32_t size) {
    if (size < sizeof(VarpHeader)) return false;
    return body[3] != VARP_REPLY && varp_u16(body + 2) != VEXA_MARKER;
}

int32_t clamp_timeout(uint32_t timeout_ms) {
    return timeout_ms > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX
                                                         : static_cast<int32_t>(timeout_ms);
}

int32_t serve_pending(RpcenvHandle* handle, uint32_t timeout_ms) {
    rpcenv_require_client(handle, nullptr, nullptr);
    // From inside another call's XDR routine the receive area still holds
    // the message being read, and the send buffer the one being built.
    if (!RPCENV_Start_Allowed("serving the probe's calls")) return -1;
    // The same bound as a call's wait: a handler serving from inside a
    // served call nests like one.
    if (!RPCENV_Wait_Allowed()) return -1;
    RpcenvWaitScope wait(handle);
    int32_t served = 0;
    int32_t wait_ms = clamp_timeout(timeout_ms);
    for (uint32_t taken = 0; taken < SERVE_MAX_MESSAGES; ++taken) {
        // Disconnected by a handler meanwhile: the scope closes it.
        if (handle->close_pending) break;
        uint32_t type = 0;
        uint32_t size = 0;
        int32_t result = rpcenv_receive(handle, &type, &size, wait_ms);
        if (result == RECEIVE_NO_MESSAGE) break;
        if (result != 0) rpcenv_raise_io_error(handle);
        // Only the first message is waited for; the rest is what is queued.
        wait_ms = 0;
        BRQ::TraceIfWanted("qlx_serve_pending() received: msg [type = %d, size = %d, sender = %08x]\n",
                           static_cast<int32_t>(type), static_cast<int32_t>(size), handle->identity);
        handle->peer_id = handle->identity;
        refresh_local_id(handle);
        EmuConnection& from = transport_state.dispatch_connection;
        from.pid = static_cast<uint16_t>(transport_state.cached_local_id);
        from.handle = handle;
        const bool call = is_call(handle->rx_buffer, size);
        XdrStream in = {};
        xdr_mem_open(&in, handle->rx_buffer, (size + 3) / 4 * 4, XDR_OP_DECODE);
        XdrStream reply = {};
        xdr_mem_open(&reply, transport_state.send_buffer.headroom(), RPC_STREAM_SIZE,
                     XDR_OP_ENCODE);
        // A reply here has no call waiting for it: the dispatcher hands it
        // back in header, and it is dropped. So is a message that would end
        // a wait as failed: there is no wait to end.
        VarpHeader header = {};
        svc_dispatch(&in, &reply, &header, &from);
        if (call) ++served;
    }
    return served;
}

}  // namespace

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL qlx_serve_pending(EmuConnection* connection,
                                                     uint32_t timeout_ms) {
    BRQ::TraceIfWanted("qlx_serve_pending() called\n");
    RpcenvHandle* handle = connection ? connection->handle : nullptr;
    return rpcenv_guard<int32_t>(-1, [&]() -> int32_t { return serve_pending(handle, timeout_ms); });
}
