// A call to an object in the probe: header and arguments encoded straight
// into the shared send buffer, the reply decoded where it was received.
#include <cstdio>

#include "qlx4xx_varp.h"
#include "rpc/clnt_internal.h"
#include "rpc/xdr_word.h"
#include "rpcenv/rpcenv.h"
#include "rpcenv/rpcenv_exception.h"
#include "rpcenv/rpcenv_wait.h"

namespace QZ_VRN {

namespace {

// The method travels in one byte of the call header.
const uint32_t RPC_MAX_PROCEDURE = 0xFF;

uint32_t fail_before_reply(uint8_t status) {
    rpc_state.last_reply.bytes[2] = status;
    return status;
}

// A number the header cannot carry would call another method: refused,
// reported, nothing sent.
bool procedure_fits(uint32_t procedure) {
    if (procedure <= RPC_MAX_PROCEDURE) return true;
    char text[96];
    std::snprintf(text, sizeof text,
                  "procedure %u does not fit the 8-bit method field; the call is refused, "
                  "nothing sent",
                  procedure);
    RPCENV_ReportException(true, RpcenvException("rpcenv", __LINE__, E_RPCENV_PARAM, text));
    return false;
}

// Encodes the header and the arguments into the send buffer and sends them;
// false when either fails, with the status in *status.
bool send_call(EmuConnection* record, uint32_t procedure, XdrProc encode_args, void* args,
               uint8_t* status) {
    VarpHeader call;
    varp_put_u16(call.bytes, record->id);
    call.bytes[2] = static_cast<uint8_t>(procedure);
    call.bytes[3] = VARP_CALL;
    varp_put_u16(call.bytes + 4, record->pid);
    varp_put_u16(call.bytes + 6, rpc_state.call_sequence);
    ++rpc_state.call_sequence;

    XdrStream out;
    xdr_mem_open(&out, RPCENV_GetBuf(RPC_STREAM_SIZE), RPC_STREAM_SIZE, XDR_OP_ENCODE);
    out.user_data = record;
    xdr_put_bytes(&out, call.bytes, sizeof call.bytes);
    if (args && encode_args) {
        RpcenvXdrScope encoding;
        if (!encode_args(&out, args)) {
            *status = RPC_CANT_ENCODE_ARGS;
            return false;
        }
    }

    // sid is a signed 16-bit port. A record of EMU_local_interface is refused
    // by the send (reported, status 7), never used as an address.
    uint32_t port = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(record->sid)));
    if (!RPCENV_Send_Port(record->handle, port, out.base, xdr_mem_position(&out))) {
        *status = RPC_SEND_FAILED;
        return false;
    }
    return true;
}

// Waits for the reply and decodes it from the handle's receive area; the
// reply's header, its status byte set to the call's outcome.
VarpHeader receive_reply(EmuConnection* record, XdrProc decode_result, void* result) {
    XdrStream in = {};
    VarpHeader reply = {};
    // Preset here too: a wait refused before it starts is still a failure.
    reply.bytes[2] = RPC_RECEIVE_FAILED;
    if (RPCENV_GetMsg(record->handle, &in, &reply)) {
        if (varp_status(reply) == RPC_OK) {
            in.user_data = record;
            RpcenvXdrScope decoding;
            if (!decode_result(&in, result)) reply.bytes[2] = RPC_CANT_DECODE_RESULTS;
        }
        RPCENV_FreeBuf(in.base);
    }
    return reply;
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
    if (!procedure_fits(procedure)) return fail_before_reply(RPC_SEND_FAILED);
    if (!RPCENV_Start_Allowed("a call")) return fail_before_reply(RPC_SEND_FAILED);
    // Refused before anything is sent: a call that would wait beyond the
    // bound leaves no reply behind for an outer wait to take.
    if (decode_result && !RPCENV_Wait_Allowed()) return fail_before_reply(RPC_SEND_FAILED);

    // Held from the encoding to the end of the decoding: a disconnect asked
    // for meanwhile (by a result routine, or by the adapter inside its own
    // send or receive) closes the service only once the call is done with
    // its receive area and its adapter, and the call then fails.
    RpcenvUseScope use(record->handle);
    uint8_t status = RPC_OK;
    if (!send_call(record, procedure, encode_args, args, &status)) return fail_before_reply(status);
    if (!decode_result) {
        if (use.close_requested()) return fail_before_reply(RPC_SEND_FAILED);
        return RPC_OK;
    }

    VarpHeader reply = receive_reply(record, decode_result, result);
    if (use.close_requested() && varp_status(reply) == RPC_OK) reply.bytes[2] = RPC_RECEIVE_FAILED;
    rpc_state.last_reply = reply;
    return varp_status(reply);
}
