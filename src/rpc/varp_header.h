// The 8-byte header at the front of every RPC call and reply. Copied as raw
// bytes, never through the XDR byte-order flag: on the wire every field is
// least significant byte first.
#ifndef QLX_VARP_HEADER_H
#define QLX_VARP_HEADER_H

#include <cstdint>

namespace QZ_VRN {

enum : uint8_t { VARP_CALL = 1, VARP_REPLY = 2 };

// Call:  object_id(2) method(1) direction=1(1) reply_port(2) sequence(2)
// Reply: object_id=0(2) status(1) direction=2(1) sequence(4)
struct VarpHeader {
    uint8_t bytes[8];
};
static_assert(sizeof(VarpHeader) == 8, "the header is 8 bytes on the wire");

inline uint16_t varp_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t varp_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void varp_put_u16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void varp_put_u32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Field access shared by call and reply (byte 2 is the method of a call and
// the status of a reply; byte 3 the direction of both).
inline uint16_t varp_object_id(const VarpHeader& h) { return varp_u16(h.bytes); }
inline uint8_t varp_method(const VarpHeader& h) { return h.bytes[2]; }
inline uint8_t varp_status(const VarpHeader& h) { return h.bytes[2]; }
inline uint8_t varp_direction(const VarpHeader& h) { return h.bytes[3]; }
inline uint16_t varp_reply_port(const VarpHeader& h) { return varp_u16(h.bytes + 4); }
inline uint16_t varp_call_sequence(const VarpHeader& h) { return varp_u16(h.bytes + 6); }
inline uint32_t varp_reply_sequence(const VarpHeader& h) { return varp_u32(h.bytes + 4); }

}  // namespace QZ_VRN

#endif
