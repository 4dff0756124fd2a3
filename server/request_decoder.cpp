/*
 * Decodes a client's frame in two steps: the header is checked before the payload is read, then
 * the payload is taken apart in the field order of its kind. A frame passes when its fields use up
 * the payload exactly and its announced sizes are within their limits.
 */
#include "request_decoder.h"

namespace qlx_server {

using namespace qlx_remote;

const char* check_client_header(const FrameHeader& header) {
    return header_problem(header, Sender::client);
}

namespace {

// A payload shorter than n fails here, so a handler may read n bytes from data without testing
// size.
bool fixed_data(FieldReader& r, size_t n, Request& out) {
    out.size = n;
    return r.bytes(n, out.data);
}

bool read_fields(FieldReader& r, Request& out) {
    switch (out.kind) {
    case KIND_HELLO:
        return r.u32(out.first) && r.u32(out.second) && fixed_data(r, NONCE_SIZE, out);
    case KIND_AUTH:
        return fixed_data(r, PROOF_SIZE, out);
    case KIND_KEEPALIVE:
    case KIND_ADAPTER_VERSION:
    case KIND_ADAPTER_STATUS:
        return true;
    case KIND_OPEN:
        return r.text(out.text) && r.text(out.adapter);
    case KIND_CREATE:
        return r.u32(out.first) && r.u32(out.second);
    case KIND_CLOSE:
    case KIND_STATE:
    case KIND_LOCAL_ID:
    case KIND_FIRMWARE_VERSION:
        return r.u32(out.handle);
    case KIND_FEATURES:
    case KIND_RECEIVE_READY:
        return r.u32(out.handle) && r.u32(out.first);
    case KIND_IMAGE_DATA:
        if (!r.u32(out.first)) return false;
        // The bytes carry no length field of their own: whatever follows the offset is the chunk,
        // even if that is nothing.
        r.rest(out.data, out.size);
        return true;
    case KIND_LOAD:
        return r.u32(out.handle) && r.u32(out.first) && r.u32(out.second) && r.text(out.text);
    case KIND_SEND:
        if (!(r.u32(out.handle) && r.u32(out.first) && r.u32(out.second))) return false;
        r.rest(out.data, out.size);
        return true;
    default:
        return false;
    }
}

}  // namespace

const char* decode_request(const FrameHeader& header, const uint8_t* payload, Request& out) {
    out = Request();
    out.kind = header.kind;
    FieldReader r(payload, header.length);
    if (!read_fields(r, out)) return "frame shorter than its fields";
    if (!r.done()) return "frame longer than its fields";
    // serve_features passes this capacity to the adapter with a buffer of MAX_FEATURE_BYTES, so a
    // larger one must stop here.
    if (out.kind == KIND_FEATURES && out.first > MAX_FEATURE_BYTES)
        return "feature capacity over 40 bytes";
    if (out.kind == KIND_LOAD && out.second > MAX_IMAGE) return "image larger than 64 MiB";
    return nullptr;
}

}  // namespace qlx_server
