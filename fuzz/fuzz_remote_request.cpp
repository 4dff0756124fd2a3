// The probe server's frame decoding: a client's byte stream cut into frames
// the way a session reads it, each header checked before its payload is
// touched and each payload decoded into its request.
#include <cstddef>
#include <cstdint>

#include "protocol.h"
#include "request_decoder.h"

using namespace qlx_remote;

namespace {

// Every field the decoder hands out lies inside the frame's payload.
void check_inside(const uint8_t* payload, size_t size, const void* p, size_t n) {
    if (!p) {
        if (n) __builtin_trap();
        return;
    }
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (q < payload || q + n > payload + size) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= HEADER_SIZE) {
        const FrameHeader header = decode_header(data + at);
        if (qlx_server::check_client_header(header)) break;
        if (header.length > payload_limit(header.kind)) __builtin_trap();
        if (size - at - HEADER_SIZE < header.length) break;
        const uint8_t* payload = data + at + HEADER_SIZE;
        qlx_server::Request r;
        if (!qlx_server::decode_request(header, payload, r)) {
            check_inside(payload, header.length, r.text.data, r.text.size);
            check_inside(payload, header.length, r.adapter.data, r.adapter.size);
            check_inside(payload, header.length, r.data, r.size);
            if (r.kind == KIND_SEND && r.size > MAX_MESSAGE) __builtin_trap();
            if (r.kind == KIND_IMAGE_DATA && r.size > IMAGE_CHUNK) __builtin_trap();
            if (r.kind == KIND_FEATURES && r.first > MAX_FEATURE_BYTES) __builtin_trap();
        }
        at += HEADER_SIZE + header.length;
    }
    return 0;
}
