// The network adapter's frame decoding: a server's byte stream cut into
// frames the way the adapter reads it, each header checked before its
// payload is touched and each payload decoded into its fields.
#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "protocol.h"
#include "remote_frame_walk.h"

using namespace qlx_remote;
using remote_fuzz::check_inside;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    remote_fuzz::walk_frames(
        data, size, [](const FrameHeader& header) { return header_problem(header, Sender::server); },
        [](const FrameHeader& header, const uint8_t* payload) {
            ServerFrame f;
            if (decode_server_frame(header, payload, f)) return;
            check_inside(payload, header.length, f.text.data, f.text.size);
            check_inside(payload, header.length, f.error.data, f.error.size);
            check_inside(payload, header.length, f.data, f.size);
            // What reaches the host's 65556-byte buffer, and the 128-byte
            // version buffer, fits them.
            if (f.kind == KIND_MESSAGE && (f.size > MAX_MESSAGE || f.size > f.length)) __builtin_trap();
            if (f.kind == (KIND_FIRMWARE_VERSION | REPLY) && f.text.size > MAX_VERSION_TEXT)
                __builtin_trap();
            if (f.kind == (KIND_FEATURES | REPLY) && f.size > MAX_FEATURE_BYTES) __builtin_trap();
        });
    return 0;
}
