// The probe server's frame decoding: a client's byte stream cut into frames
// the way a session reads it, each header checked before its payload is
// touched and each payload decoded into its request.
#include <cstddef>
#include <cstdint>

#include "protocol.h"
#include "request_decoder.h"
#include "remote_frame_walk.h"

using namespace qlx_remote;
using remote_fuzz::check_inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    remote_fuzz::walk_frames(
        data, size, [](const FrameHeader& header) { return qlx_server::check_client_header(header); },
        [](const FrameHeader& header, const uint8_t* payload) {
            qlx_server::Request r;
            if (qlx_server::decode_request(header, payload, r)) return;
            check_inside(payload, header.length, r.text.data, r.text.size);
            check_inside(payload, header.length, r.adapter.data, r.adapter.size);
            check_inside(payload, header.length, r.data, r.size);
            if (r.kind == KIND_SEND && r.size > MAX_MESSAGE) __builtin_trap();
            if (r.kind == KIND_IMAGE_DATA && r.size > IMAGE_CHUNK) __builtin_trap();
            if (r.kind == KIND_FEATURES && r.first > MAX_FEATURE_BYTES) __builtin_trap();
        });
    return 0;
}
