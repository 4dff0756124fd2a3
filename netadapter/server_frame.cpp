/*
 * Turns one received server frame into a ServerFrame in a single pass over its payload.
 * decode_server_frame resets the output, then read_fields picks the layout by kind and takes the
 * fields in wire order from a FieldReader bounded by header.length. Both too few and leftover
 * bytes are errors. The payload buffer must outlive the result, which keeps pointers into it.
 */
#include "server_frame.h"

namespace qlxnet {

using namespace qlx_remote;

const char* check_server_header(const FrameHeader& header) {
    return header_problem(header, Sender::server);
}

namespace {

// Sets size before the read succeeds, so after a failure size and data may disagree; use out only
// when decoding returned null.
bool fixed_data(FieldReader& r, size_t n, ServerFrame& out) {
    out.size = n;
    return r.bytes(n, out.data);
}

bool read_fields(FieldReader& r, ServerFrame& out) {
    switch (out.kind) {
    case KIND_WELCOME:
        return r.u32(out.value) && r.u32(out.auth) && fixed_data(r, NONCE_SIZE, out);
    case KIND_AUTH_OK:
        return fixed_data(r, PROOF_SIZE, out);
    case KIND_REFUSED:
        return r.u32(out.value) && r.text(out.text);
    case KIND_KEEPALIVE:
        return true;
    case KIND_OPEN | REPLY:
    case KIND_CREATE | REPLY:
    case KIND_SEND | REPLY:
    case KIND_LOCAL_ID | REPLY:
        return r.i32(out.result) && r.u32(out.value) && r.text(out.error);
    case KIND_CLOSE | REPLY:
    case KIND_LOAD | REPLY:
    case KIND_RECEIVE_READY | REPLY:
        return r.i32(out.result) && r.text(out.error);
    case KIND_FEATURES | REPLY:
        if (!(r.i32(out.result) && r.u32(out.value))) return false;
        // The count comes off the wire, so it is bounded before it serves as a length.
        if (out.value > MAX_FEATURE_BYTES) return false;
        return fixed_data(r, out.value, out) && r.text(out.error);
    case KIND_STATE | REPLY:
        return r.i32(out.result) && r.u32(out.value);
    case KIND_FIRMWARE_VERSION | REPLY:
        return r.i32(out.result) && r.text(out.text, MAX_VERSION_TEXT) && r.text(out.error);
    case KIND_ADAPTER_VERSION | REPLY:
        return r.u32(out.value) && r.text(out.text);
    case KIND_ADAPTER_STATUS | REPLY:
        return r.i32(out.result);
    case KIND_MESSAGE:
        if (!(r.u32(out.handle) && r.u32(out.sender) && r.u32(out.type) && r.u32(out.length)))
            return false;
        // With a reported length of 8, 5 bytes here are accepted and 9 are refused.
        r.rest(out.data, out.size);
        // The bytes never exceed what the reported length says.
        return out.size <= out.length;
    case KIND_RECEIVE_FAILED:
        return r.u32(out.handle) && r.i32(out.result) && r.text(out.error);
    default:
        return false;
    }
}

}  // namespace

const char* decode_server_frame(const FrameHeader& header, const uint8_t* payload,
                                ServerFrame& out) {
    out = ServerFrame();
    out.kind = header.kind;
    FieldReader r(payload, header.length);
    if (!read_fields(r, out)) return "frame shorter than its fields";
    // KEEPALIVE reads no fields, so this check is what refuses one that carries a payload.
    if (!r.done()) return "frame longer than its fields";
    return nullptr;
}

}  // namespace qlxnet
