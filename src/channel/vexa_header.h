// The 20-byte header at the front of every message of the real-time data
// channel. Every field is least significant byte first on the wire.
#ifndef QLX_VEXA_HEADER_H
#define QLX_VEXA_HEADER_H

#include <cstdint>

#include "rpc/varp_header.h"

namespace QZ_VRN {

const uint32_t VEXA_HEADER_SIZE = 20;
const uint16_t VEXA_MARKER = 0xE0FF;
const uint32_t VEXA_CMD_FLOW_CONTROL = 1;
const uint32_t VEXA_CMD_RESET = 5;
// The 16-bit data_length field, and the send area after the header, bound
// one message's payload.
const int32_t VEXA_MAX_PAYLOAD = 65535;
// Drain calls after the first one of a reset.
const int VEXA_RESET_MORE_DRAINS = 100;

struct VexaHeader {
    uint16_t data_length;  // payload bytes of a data message; 0 for control
    uint16_t marker;       // VEXA_MARKER
    uint32_t word1;
    uint32_t word2;
    uint32_t word3;
    uint32_t spare;        // 0
};

// Writes the header's 20 bytes at `at`, field by field in wire order.
inline void write_vexa_header(uint8_t* at, const VexaHeader& header) {
    varp_put_u16(at, header.data_length);
    varp_put_u16(at + 2, header.marker);
    varp_put_u32(at + 4, header.word1);
    varp_put_u32(at + 8, header.word2);
    varp_put_u32(at + 12, header.word3);
    varp_put_u32(at + 16, header.spare);
}

// Channel messages share the port with calls and replies; their marker
// sits where a call has its method and direction bytes.
inline bool is_channel_message(const VarpHeader& h) { return varp_u16(h.bytes + 2) == VEXA_MARKER; }

}  // namespace QZ_VRN

#endif
