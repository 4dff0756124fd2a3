// A call to an object in the probe: header and arguments encoded straight
// into the shared send buffer, the reply decoded where it was received.
#include "qlx4xx_varp.h"
#include "rpc/clnt_internal.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"

namespace QZ_VRN {

uint16_t rpc_call_sequence = 0;
VarpHeader rpc_last_reply = {};

namespace {

uint32_t fail_before_reply(uint8_t status) {
    rpc_last_reply.bytes[2] = status;
    return status;
}

}  // namespace

}  // namespace QZ_VRN

using namespace QZ_VRN;

extern "C" QLX_API uint32_t QLX_CALL clnt_call(EmuConnection* connection, uint32_t procedure,
                                               XdrProc encode_args, void* args,
                                               XdrProc decode_result, void* result,
                                               uint32_t /*timeout: the wait has no limit*/) {
    // A missing record is taken as one without a handle: the send refuses it.
    EmuConnection none = {};
    EmuConnection* record = connection ? connection : &none;
    // Refused before anything is sent: a call that would wait beyond the
    // bound leaves no reply behind for an outer wait to take.
    if (decode_result && !RPCENV_Wait_Allowed()) return fail_before_reply(RPC_SEND_FAILED);

    VarpHeader call;
    varp_put_u16(call.bytes, record->id);
    call.bytes[2] = static_cast<uint8_t>(procedure);
    call.bytes[3] = VARP_CALL;
    varp_put_u16(call.bytes + 4, record->pid);
    varp_put_u16(call.bytes + 6, rpc_call_sequence);
    ++rpc_call_sequence;

    XdrStream out;
    xdr_mem_open(&out, RPCENV_GetBuf(RPC_STREAM_SIZE), RPC_STREAM_SIZE, XDR_OP_ENCODE);
    out.user_data = record;
    xdr_put_bytes(&out, call.bytes, sizeof call.bytes);
    if (args && encode_args && !encode_args(&out, args)) return fail_before_reply(RPC_CANT_ENCODE_ARGS);

    // sid is a signed 16-bit port. A record of EMU_local_interface is refused
    // by the send (reported, status 7), never used as an address.
    uint32_t port = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(record->sid)));
    if (!RPCENV_Send_Port(record->handle, port, out.base, xdr_mem_position(&out)))
        return fail_before_reply(RPC_SEND_FAILED);
    if (!decode_result) return RPC_OK;

    XdrStream in = {};
    VarpHeader reply = {};
    // Preset here too: a wait refused before it starts is still a failure.
    reply.bytes[2] = RPC_RECEIVE_FAILED;
    if (RPCENV_GetMsg(record->handle, &in, &reply)) {
        if (varp_status(reply) == RPC_OK) {
            in.user_data = record;
            if (!decode_result(&in, result)) reply.bytes[2] = RPC_CANT_DECODE_RESULTS;
        }
        RPCENV_FreeBuf(in.base);
    }
    rpc_last_reply = reply;
    return varp_status(reply);
}
