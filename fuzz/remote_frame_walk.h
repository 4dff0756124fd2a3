// What both sides' frame-decoder targets share: the byte stream cut into
// frames the way a reader cuts it, and the rule that every field a decoder
// hands out lies inside its frame's payload.
#ifndef QLX_FUZZ_REMOTE_FRAME_WALK_H
#define QLX_FUZZ_REMOTE_FRAME_WALK_H

#include <cstddef>
#include <cstdint>

#include "protocol.h"

namespace remote_fuzz {

inline void check_inside(const uint8_t* payload, size_t size, const void* p, size_t n) {
    if (!p) {
        if (n) __builtin_trap();
        return;
    }
    const uint8_t* q = static_cast<const uint8_t*>(p);
    if (q < payload || q + n > payload + size) __builtin_trap();
}

// Calls decode(header, payload) for each whole frame whose header the reader
// accepts (refused(header) false), stopping where a reader would stop; a
// length past the kind's limit that the reader accepted is a fault.
template <typename Refused, typename Decode>
void walk_frames(const uint8_t* data, size_t size, Refused refused, Decode decode) {
    size_t at = 0;
    while (size - at >= qlx_remote::HEADER_SIZE) {
        const qlx_remote::FrameHeader header = qlx_remote::decode_header(data + at);
        if (refused(header)) break;
        if (header.length > qlx_remote::payload_limit(header.kind)) __builtin_trap();
        if (size - at - qlx_remote::HEADER_SIZE < header.length) break;
        decode(header, data + at + qlx_remote::HEADER_SIZE);
        at += qlx_remote::HEADER_SIZE + header.length;
    }
}

}  // namespace remote_fuzz

#endif
