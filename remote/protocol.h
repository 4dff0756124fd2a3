// The remote probe protocol shared by the probe server and the network
// adapter: frame kinds, size limits and the fixed frame header. Every frame
// is an 8-byte header (kind u16, flags u16, payload length u32, all little
// endian) and its payload; docs/remote.md lays out each payload.
#ifndef QLX_REMOTE_PROTOCOL_H
#define QLX_REMOTE_PROTOCOL_H

#include <cstddef>
#include <cstdint>

namespace qlx_remote {

const uint32_t PROTOCOL_MAGIC = 0x4e584c51;  // "QLXN" as it lies on the wire
const uint32_t PROTOCOL_VERSION = 1;

const size_t HEADER_SIZE = 8;
// The largest message an adapter carries; the host's receive buffer.
const uint32_t MAX_MESSAGE = 65556;
// A message push: handle, sender, type, reported length, then the bytes.
const uint32_t MAX_PAYLOAD = MAX_MESSAGE + 16;
const uint32_t MAX_FRAME = HEADER_SIZE + MAX_PAYLOAD;
// Texts (service names, error and version texts) are cut to this length.
const uint32_t MAX_TEXT = 1024;
// The host's firmware version buffer is 128 bytes and its size is not passed.
const uint32_t MAX_VERSION_TEXT = 127;
const uint32_t MAX_FEATURE_BYTES = 40;
const uint32_t IMAGE_CHUNK = 65536;
const uint32_t MAX_IMAGE = 64u * 1024u * 1024u;
const size_t NONCE_SIZE = 32;
const size_t PROOF_SIZE = 32;

// Frame kinds. A request's reply is its kind with 0x80 added.
enum Kind : uint16_t {
    KIND_HELLO = 0x01,     // client: magic, version, client nonce
    KIND_WELCOME = 0x02,   // server: version, authentication, server nonce
    KIND_AUTH = 0x03,      // client: its proof
    KIND_AUTH_OK = 0x04,   // server: its proof
    KIND_REFUSED = 0x05,   // server: reason code and text, then it closes
    KIND_KEEPALIVE = 0x06, // either side, empty

    KIND_OPEN = 0x10,
    KIND_CREATE = 0x11,
    KIND_CLOSE = 0x12,
    KIND_FEATURES = 0x13,
    KIND_IMAGE_DATA = 0x14,  // no reply
    KIND_LOAD = 0x15,
    KIND_STATE = 0x16,
    KIND_SEND = 0x17,
    KIND_RECEIVE_READY = 0x18,
    KIND_LOCAL_ID = 0x19,
    KIND_FIRMWARE_VERSION = 0x1a,
    KIND_ADAPTER_VERSION = 0x1b,
    KIND_ADAPTER_STATUS = 0x1c,

    KIND_MESSAGE = 0x30,         // server push: one message from the probe
    KIND_RECEIVE_FAILED = 0x31,  // server push: the probe's receive failed
};

const uint16_t REPLY = 0x80;

// Reasons a server gives in KIND_REFUSED.
enum RefusalCode : uint32_t {
    REFUSED_BUSY = 1,
    REFUSED_VERSION = 2,
    REFUSED_TOKEN = 3,
    REFUSED_PROTOCOL = 4,
    REFUSED_IDLE = 5,
};

enum AuthMode : uint32_t { AUTH_NONE = 0, AUTH_HMAC_SHA256 = 1 };

struct FrameHeader {
    uint16_t kind;
    uint16_t flags;
    uint32_t length;
};

inline void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint16_t get_le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void encode_header(uint8_t* out, uint16_t kind, uint32_t length);
FrameHeader decode_header(const uint8_t* in);

// Which side sends a kind; a frame from the wrong side is a protocol error.
enum class Sender { client, server };
// Null when the header is acceptable from that sender; otherwise why not.
// The length is checked against the kind's own limit before anything is
// allocated or read.
const char* header_problem(const FrameHeader& header, Sender from);
// The most payload bytes a frame of this kind may carry (0 for unknown kinds).
uint32_t payload_limit(uint16_t kind);
// The name of a kind for logs ("SEND", "MESSAGE"), "unknown" otherwise.
const char* kind_name(uint16_t kind);

}  // namespace qlx_remote

#endif
