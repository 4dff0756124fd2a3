// The network adapter's frame decoding: a server's byte stream cut into
// frames the way the adapter reads it, each header checked before its
// payload is touched and each payload decoded into its fields.
#include <cstddef>
#include <cstdint>

#include "protocol.h"
#include "server_frame.h"

using namespace qlx_remote;

namespace {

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
        if (qlxnet::check_server_header(header)) break;
        if (header.length > payload_limit(header.kind)) __builtin_trap();
        if (size - at - HEADER_SIZE < header.length) break;
        const uint8_t* payload = data + at + HEADER_SIZE;
        qlxnet::ServerFrame f;
        if (!qlxnet::decode_server_frame(header, payload, f)) {
            check_inside(payload, header.length, f.text.data, f.text.size);
            check_inside(payload, header.length, f.error.data, f.error.size);
            check_inside(payload, header.length, f.data, f.size);
            // What reaches the host's 65556-byte buffer, and the 128-byte
            // version buffer, fits them.
            if (f.kind == KIND_MESSAGE && (f.size > MAX_MESSAGE || f.size > f.length)) __builtin_trap();
            if (f.kind == (KIND_FIRMWARE_VERSION | REPLY) && f.text.size > MAX_VERSION_TEXT)
                __builtin_trap();
            if (f.kind == (KIND_FEATURES | REPLY) && f.size > MAX_FEATURE_BYTES) __builtin_trap();
        }
        at += HEADER_SIZE + header.length;
    }
    return 0;
}
