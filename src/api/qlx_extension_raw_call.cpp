// A call whose arguments and results the host encodes itself. It is
// clnt_call itself, with two routines that move the bytes as they are, so
// the header, the sequence, the wait, the calls served meanwhile and every
// failure are the classic call's own, not a copy of them.
#include "qlx4xx_varp_ext.h"
#include "rpc/xdr_word.h"

namespace {

struct RawArguments {
    const uint8_t* bytes;
    uint32_t length;
};

struct RawReply {
    uint8_t* bytes;
    uint32_t capacity;
    uint32_t length;
    bool too_large;
};

int32_t QLX_CALL put_raw_arguments(XdrStream* out, void* object) {
    const RawArguments* arguments = static_cast<const RawArguments*>(object);
    if (arguments->length == 0) return 1;
    // Claimed bytes that are not given fail the encoding, as xdr_opaque's do.
    if (!arguments->bytes) return 0;
    return QZ_VRN::xdr_put_bytes(out, arguments->bytes, arguments->length);
}

// Everything after the reply header is the result. The receive stream
// spans whole words, as XDR data always does.
int32_t QLX_CALL take_raw_reply(XdrStream* in, void* object) {
    RawReply* reply = static_cast<RawReply*>(object);
    if (in->remaining < 0) return 0;
    reply->length = static_cast<uint32_t>(in->remaining);
    if (reply->length > reply->capacity) {
        reply->too_large = true;
        return 0;
    }
    if (reply->length == 0) return 1;
    return QZ_VRN::xdr_get_bytes(in, reply->bytes, reply->length);
}

}  // namespace

extern "C" QLX_API uint32_t QLX_CALL qlx_call_raw(EmuConnection* connection, uint32_t procedure,
                                                  const uint8_t* arguments,
                                                  uint32_t argument_length, uint8_t* reply,
                                                  uint32_t reply_capacity,
                                                  uint32_t* reply_length) {
    RawArguments given = {arguments, argument_length};
    if (!reply_length)
        return clnt_call(connection, procedure, put_raw_arguments, &given, nullptr, nullptr, 0);

    *reply_length = 0;
    RawReply taken = {reply, reply ? reply_capacity : 0, 0, false};
    uint32_t status =
        clnt_call(connection, procedure, put_raw_arguments, &given, take_raw_reply, &taken, 0);
    if (taken.too_large) {
        *reply_length = taken.length;
        return QLX_RPC_REPLY_TOO_LARGE;
    }
    if (status == RPC_OK) *reply_length = taken.length;
    return status;
}
