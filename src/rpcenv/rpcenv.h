// The message transport: service handles, the shared send buffer, sending
// and receiving, the client-connect handshake, closing a service. Opening
// one is a layer above (rpcenv/rpcenv_open.h). None of it is exported. One
// thread at a time.
#ifndef QLX_RPCENV_H
#define QLX_RPCENV_H

#include <chrono>
#include <cstdint>
#include <string>
#include <type_traits>

#include "adapter/brq_logger.h"
#include "capture/capture_interface_slot.h"
#include "qlx4xx_varp.h"
#include "rpc/varp_header.h"
#include "rpcenv/rpcenv_dispatch.h"

namespace QZ_VRN {
namespace BRQ {
class IOAdapter;
class IOAdapter_Connection;
}  // namespace BRQ

const uint32_t RPCENV_MAX_MESSAGE = 65556;  // most one receive delivers; the send area's size
const uint32_t RPC_STREAM_SIZE = 65552;     // XDR streams over the send area
const uint32_t RPCENV_KIND_CLIENT = 1;
const uint32_t RPCENV_HANDLE_MAGIC = 0x00C0FFEE;
const uint32_t VARP_CLIENT_CONNECT = 0xECCCECCC;
// Services open at once, at most (the set of live handles is this big).
const uint32_t RPCENV_MAX_LIVE_HANDLES = 64;

}  // namespace QZ_VRN

// Global name: the public header declares RpcenvHandle as an opaque struct.
struct RpcenvHandle {
    RpcenvHandle();
    ~RpcenvHandle();  // closes the connection through the adapter, deletes the adapter
    RpcenvHandle(const RpcenvHandle&) = delete;
    RpcenvHandle& operator=(const RpcenvHandle&) = delete;

    uint32_t magic;  // RPCENV_HANDLE_MAGIC
    uint32_t kind;   // 0 constructed, RPCENV_KIND_CLIENT once opened
    std::string name;
    QZ_VRN::BRQ::IOAdapter* adapter;             // owned
    QZ_VRN::BRQ::IOAdapter_Connection* connection;  // opened and closed through adapter
    uint32_t peer_id;    // destination handed to every send
    uint32_t client_id;  // assigned by the probe in the handshake
    // This handle's own 32-bit identifying value: its address where that
    // fits in 32 bits, a counter otherwise. Printed as a message's sender.
    uint32_t identity;
    // Uses of the handle in progress right now (a call from its encoding to
    // its decoding, a wait, a send, a drain); a disconnect while any runs is
    // put off until the outermost of them ends.
    uint32_t uses;
    bool close_pending;
    // The receive area, RPCENV_MAX_MESSAGE bytes from the heap (null when
    // that allocation failed): a closed handle keeps only its small header.
    uint8_t* rx_buffer;
    // The capture interface of this service, given back when it closes.
    QZ_VRN::CaptureInterfaceSlot capture;
    RpcenvHandle* next_retired;  // the quarantine of closed handles
};

namespace QZ_VRN {

// The process-wide send buffer: the send area with two prefix words in
// front of it, all in one array so that stepping back from the area stays
// inside one object. headroom is where RPCENV_Send_Port puts the client id
// of a message built at the send area; replies to incoming calls are built
// from headroom, and the word before it takes the client id of a reply that
// goes to port 0.
struct RpcenvSendBuffer {
    alignas(8) uint8_t bytes[8 + RPCENV_MAX_MESSAGE];
    uint8_t* reply_prefix() { return bytes; }
    uint8_t* headroom() { return bytes + 4; }
    uint8_t* area() { return bytes + 8; }
};

// Everything the transport keeps between calls, in one object for the whole
// process: the library's calls run on one thread at a time (they share the
// send buffer and the receive state), so none of it needs a lock.
struct TransportState {
    RpcenvSendBuffer send_buffer;
    // Where the message being dispatched came from (pid, handle set per
    // message; id, sid by the dispatcher).
    EmuConnection dispatch_connection;
    uint32_t cached_local_id;
    RpcenvHandle* cached_local_id_handle;  // the handle cached_local_id was taken from
    // Waits for replies in progress right now (RpcenvWaitScope).
    uint32_t wait_depth;
    // Encodings and decodings of a call's arguments or results in progress
    // (a call made or served, RpcenvXdrScope): while one runs, the send
    // buffer holds a message being built and the receive area one being read.
    uint32_t xdr_depth;
    // Handles that exist and are not retired (rpcenv_handle_is_live).
    RpcenvHandle* live_handles[RPCENV_MAX_LIVE_HANDLES];
    uint32_t live_count;
    // Retired headers, reachable from here until the process ends.
    RpcenvHandle* retired_handles;
    // Where handle addresses do not fit in 32 bits: the last identity given.
    uint32_t last_handle_identity;
    // The RPC layer's dispatcher (rpcenv_install_dispatcher); null before.
    MessageDispatcher dispatcher;
};
// Plain data, set up before any code runs and never destroyed: a host may
// disconnect, call or connect from an exit handler or from a destructor at
// namespace scope, after every destructor of the library would have run.
static_assert(std::is_trivially_destructible<TransportState>::value,
              "the transport's state outlives every exit handler");
extern TransportState transport_state;

int32_t RPCENV_getpid(RpcenvHandle* handle);  // -1 on failure
int32_t RPCENV_getsid(RpcenvHandle* handle);  // always 0
// The send area, whatever the size; inline, as every call takes it.
inline uint8_t* RPCENV_GetBuf(uint32_t) {
    BRQ::TraceIfWanted("RPCENV_GetBuf() called\n");
    return transport_state.send_buffer.area();
}
inline void RPCENV_FreeBuf(void*) { BRQ::TraceIfWanted("RPCENV_FreeBuf() called\n"); }
// Port 0 gets the client id in the 4 bytes before buffer. 1 sent, 0 failed.
int32_t RPCENV_Send_Port(RpcenvHandle* handle, uint32_t to_id, uint8_t* buffer, uint32_t size);
// Receives and hands each message to the installed dispatcher until it
// answers the awaited reply (1) or the wait fails (0).
int32_t RPCENV_GetMsg(RpcenvHandle* handle, XdrStream* in, VarpHeader* header);
// Waits nest when a call served during a wait calls out: at most this deep
// (a frame of each level fits the smallest stack a Windows thread gets).
const uint32_t RPCENV_MAX_WAIT_DEPTH = 64;
// 1 when a call may still wait for its reply; 0 (reported) at the bound.
// The test is inline, as every call makes it; the refusal is not.
int32_t RPCENV_Wait_Checked();
inline int32_t RPCENV_Wait_Allowed() {
    return transport_state.wait_depth < RPCENV_MAX_WAIT_DEPTH ? 1 : RPCENV_Wait_Checked();
}
// 1 when a call, connect or channel message may start; 0 (reported, with
// what it was) while an XDR routine of another call runs.
int32_t RPCENV_Xdr_Checked(const char* what);
inline int32_t RPCENV_Start_Allowed(const char* what) {
    return transport_state.xdr_depth == 0 ? 1 : RPCENV_Xdr_Checked(what);
}
// 1 when at least one message was thrown away; one pass drops at most 1024,
// and ends too once the steady clock passes deadline (none when empty).
int32_t RPCENV_DiscardMsg(RpcenvHandle* handle,
                          std::chrono::steady_clock::time_point deadline = {});
// The handshake; raises RpcenvException on adapter failure (callers guard).
int32_t RPCENV_Client_Connect(RpcenvHandle* handle);

// Closes the service, or, while a use of the handle is in progress, marks it
// to be closed when the outermost use ends (each wait on it then fails).
void RPCENV_disconnect(RpcenvHandle* handle);
// Closes the connection and retires the handle at once.
void rpcenv_close_handle(RpcenvHandle* handle);

// Whether handle is one that exists and is not retired; the set is kept by
// construction, destruction and retirement. Records copied by callers may
// hold any address, stale or garbage: an address is looked up here before
// anything reads through it. The set is fixed and searched inline, as every
// send and wait asks: the check allocates nothing.
inline bool rpcenv_handle_is_live(const RpcenvHandle* handle) {
    for (uint32_t i = 0; i < transport_state.live_count; ++i)
        if (transport_state.live_handles[i] == handle) return true;
    return false;
}
// Releases the adapter and the buffers of a closed handle and keeps its
// header, marked dead (kind 0, no longer live), for the rest of the
// process: no later handle gets its address while a record may hold it.
void rpcenv_retire_handle(RpcenvHandle* handle);
}  // namespace QZ_VRN

#endif
