// Every received message passes through here: the awaited reply is handed
// back, a call to a host object is served at once and answered.
#include <cstring>

#include "adapter/brq_logger.h"
#include "channel/vexa_header.h"
#include "rpc/svc_internal.h"
#include "rpc/svc_registry.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_wait.h"

namespace QZ_VRN {

namespace {

uint8_t serve(XdrStream* in, XdrStream* out, const VarpHeader& call, EmuConnection* caller,
              bool* wants_reply) {
    *wants_reply = true;
    const ProcedureTable* table = svc_object_procedures(varp_object_id(call));
    if (!table) return RPC_BAD_OBJECT;
    if (varp_method(call) >= table->count) return RPC_BAD_METHOD;
    const ProcedureEntry& entry = table->entries[varp_method(call)];

    // On the stack: a handler may call out, and a call served while it
    // waits gets an area of its own.
    alignas(16) uint8_t args[SVC_ARGUMENT_AREA_SIZE];
    if (entry.decode_args) {
        // svc_register refuses larger records; a table changed since is
        // refused here instead of overrunning the area.
        if (entry.args_size > sizeof args) return RPC_CANT_DECODE_ARGS;
        in->user_data = caller;
        std::memset(args, 0, entry.args_size);
        RpcenvXdrScope decoding;
        if (!entry.decode_args(in, args)) {
            // Release what the failed decode had already allocated.
            in->op = XDR_OP_FREE;
            entry.decode_args(in, args);
            return RPC_CANT_DECODE_ARGS;
        }
    }
    void* result = entry.handler ? entry.handler(caller, args) : nullptr;
    uint8_t status = RPC_OK;
    if (entry.encode_result) {
        RpcenvXdrScope encoding;
        if (!result || !entry.encode_result(out, result)) status = RPC_CANT_ENCODE_RESULT;
    }
    if (entry.decode_args) {
        in->op = XDR_OP_FREE;
        entry.decode_args(in, args);
    }
    *wants_reply = entry.encode_result != nullptr;
    return status;
}

// Out of line: a call needs the argument area and a frame of its own, which
// the awaited reply, the common message, should not pay for.
[[gnu::noinline]] DispatchResult answer_call(XdrStream* in, XdrStream* out, const VarpHeader& call,
                                             EmuConnection* connection) {
    // A call: the waiting caller's header is left alone, so a wait that
    // fails after serving calls still reports its own failure.
    uint8_t* reply_header = xdrmem_inline(out, sizeof(VarpHeader));

    connection->id = varp_object_id(call);
    connection->sid = varp_reply_port(call);
    // The handler gets the process-wide record itself, which outlives the
    // call. It may call out, and that wait may serve further calls that
    // rewrite the record; this call's reply still goes where its own header
    // said, so the reply is routed by this copy.
    EmuConnection caller = *connection;

    bool wants_reply = true;
    uint8_t status = serve(in, out, call, connection, &wants_reply);
    if (!wants_reply) return DispatchResult::keep_waiting;

    if (reply_header) {
        // Written only now that the handler has returned: a nested call
        // built its message in the same send buffer meanwhile.
        varp_put_u16(reply_header, 0);
        reply_header[2] = status;
        reply_header[3] = VARP_REPLY;
        varp_put_u32(reply_header + 4, varp_call_sequence(call));
        uint32_t port =
            static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(caller.sid)));
        RPCENV_Send_Port(caller.handle, port, out->base, xdr_mem_position(out));
    }
    // A direction byte other than call or reply is still served as a call
    // (the probe gets its answer), but one above the reply's ends the wait as
    // a failed receive: such a probe is not speaking this protocol.
    return varp_direction(call) > VARP_REPLY ? DispatchResult::fail : DispatchResult::keep_waiting;
}

}  // namespace

// Neither a call nor a reply: answering it would send the probe a reply it
// never asked for, and ending the wait would leave the awaited reply to the
// next call. in stands after the message's first 8 bytes.
void svc_channel_message_met(const VarpHeader& message, XdrStream* /*in*/) {
    BRQ::TraceIfWanted("svc_dispatch() dropped: channel msg [data_length = %d]\n",
                       static_cast<int32_t>(varp_u16(message.bytes)));
}

DispatchResult svc_dispatch(XdrStream* in, XdrStream* out, VarpHeader* header,
                            EmuConnection* connection) {
    VarpHeader call;
    if (!xdr_get_bytes(in, call.bytes, sizeof call.bytes)) {
        // Too short for any header: the wait goes on, but should it fail
        // later its status says a bad message came.
        header->bytes[2] = RPC_BAD_REPLY;
        return DispatchResult::keep_waiting;
    }
    if (varp_direction(call) == VARP_REPLY) {
        *header = call;
        return DispatchResult::reply;
    }
    if (is_channel_message(call)) {
        svc_channel_message_met(call, in);
        return DispatchResult::keep_waiting;
    }
    return answer_call(in, out, call, connection);
}

void svc_initialize() {
    svc_reset();
    svc_register_builtin();
    rpcenv_install_dispatcher(svc_dispatch);
}

}  // namespace QZ_VRN
