// The pcapng blocks of a traffic capture, built into fixed buffers: the
// section header, one interface description per service, and the frame of
// an enhanced packet block around a message's bytes (which are never copied:
// they are written from where they lie, between the frame's head and tail).
//
// Every packet's data starts with a 16-byte capture header, then the message
// exactly as it crossed the adapter:
//   offset 0  u16  header length (16; a reader skips what it does not know)
//   offset 2  u8   version (1)
//   offset 3  u8   direction: 0 host to probe, 1 probe to host
//   offset 4  u32  message type (the to_id of a send, the type of a receive)
//   offset 8  u32  peer: the destination handed to the send, the sender the
//                  adapter reported for a receive
//   offset 12 u32  message length in bytes
// All of it, and every block field, is least significant byte first.
#ifndef QLX_CAPTURE_PCAPNG_BLOCKS_H
#define QLX_CAPTURE_PCAPNG_BLOCKS_H

#include <cstddef>
#include <cstdint>

namespace QZ_VRN {

const uint32_t PCAPNG_SECTION_HEADER_BLOCK = 0x0A0D0D0A;
const uint32_t PCAPNG_INTERFACE_BLOCK = 0x00000001;
const uint32_t PCAPNG_ENHANCED_PACKET_BLOCK = 0x00000006;
const uint32_t PCAPNG_BYTE_ORDER_MAGIC = 0x1A2B3C4D;
// LINKTYPE_USER0: a link type for private use, so no registered dissector
// claims the packets before ours.
const uint16_t CAPTURE_LINK_TYPE = 147;
const uint32_t CAPTURE_HEADER_SIZE = 16;
const uint8_t CAPTURE_HEADER_VERSION = 1;

enum class CaptureDirection : uint8_t { to_probe = 0, from_probe = 1 };

// Largest interface block: fixed part, name option with this many name
// bytes at most, resolution option, end of options.
const size_t CAPTURE_NAME_MAX = 200;
const size_t PCAPNG_INTERFACE_BLOCK_MAX = 20 + 4 + CAPTURE_NAME_MAX + 4 + 8 + 4;
const size_t PCAPNG_SECTION_HEADER_MAX = 64;

// Each writes one whole block into out and answers its length; 0 when it
// does not fit in capacity. The interface name is cut at CAPTURE_NAME_MAX.
size_t pcapng_section_header(uint8_t* out, size_t capacity, const char* application);
size_t pcapng_interface_block(uint8_t* out, size_t capacity, uint16_t link_type, const char* name);

// An enhanced packet block without its message bytes: head, then the
// message, then tail (fill to a 32-bit boundary, the direction flags
// option, the end of options and the repeated block length).
struct PacketFrame {
    uint8_t head[28 + CAPTURE_HEADER_SIZE];
    uint8_t tail[3 + 8 + 4 + 4];
    size_t tail_size;
};

struct PacketFacts {
    uint32_t interface_id;
    uint64_t time_us;  // microseconds since 1970 (the default resolution)
    CaptureDirection direction;
    uint32_t type;
    uint32_t peer;
    uint32_t size;  // message bytes
};

// False when the block would not fit a 32-bit length.
bool pcapng_packet_frame(PacketFrame& frame, const PacketFacts& facts);

}  // namespace QZ_VRN

#endif
