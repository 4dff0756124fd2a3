// The probe server's frame decoding: a client's byte stream cut into frames
// the way a session reads it, each header checked before its payload is
// touched and each payload decoded into its request.
#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "protocol.h"
#include "remote_frame_walk.h"

using namespace qlx_remote;
using remote_fuzz::check_inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    remote_fuzz::walk_frames(
        data, size, [](const FrameHeader& header) { return header_problem(header, Sender::client); },
        [](const FrameHeader& header, const uint8_t* payload) {
            Request r;
            if (decode_request(header, payload, r)) return;
            check_inside(payload, header.length, r.location.data, r.location.size);
            check_inside(payload, header.length, r.adapter_name.data, r.adapter_name.size);
            check_inside(payload, header.length, r.file_name.data, r.file_name.size);
            check_inside(payload, header.length, r.data, r.size);
            if (r.kind == KIND_SEND && r.size > MAX_MESSAGE) __builtin_trap();
            if (r.kind == KIND_IMAGE_DATA && r.size > IMAGE_CHUNK) __builtin_trap();
            if (r.kind == KIND_FEATURES && r.capacity > MAX_FEATURE_BYTES) __builtin_trap();
        });
    return 0;
}
