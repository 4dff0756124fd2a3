// The remote protocol as one table: per frame kind its name, which side
// sends it, whether it names a probe connection the client must have
// opened, and its fields in order, from which its payload limit, its
// decoding and the refusal of a request on a foreign connection all follow.
// Adding a kind is a row here, a handler in the server and a call in the
// network adapter.
#ifndef QLX_REMOTE_PROTOCOL_TABLE_H
#define QLX_REMOTE_PROTOCOL_TABLE_H

#include <cstddef>
#include <cstdint>

#include "frames.h"
#include "protocol.h"

namespace qlx_remote {

enum class FieldType : uint8_t {
    none,           // past the last field
    u32,
    i32,
    text,           // u16 length and up to MAX_TEXT bytes
    version_text,   // a text of at most MAX_VERSION_TEXT bytes
    nonce,          // NONCE_SIZE bytes
    proof,          // PROOF_SIZE bytes
    feature_bytes,  // as many bytes as the count field before it says, at most MAX_FEATURE_BYTES
    image_bytes,    // the rest of the payload, at most IMAGE_CHUNK bytes
    message_bytes,  // the rest of the payload, at most MAX_MESSAGE bytes
};

// One field of a frame and the member of the decoded frame it goes to.
// A number may have a largest value, checked once the whole payload is read.
template <class Frame>
struct FieldSpec {
    FieldType type = FieldType::none;
    uint32_t Frame::*number = nullptr;       // u32; feature_bytes: its count; message_bytes:
                                             // the reported length it may not pass
    int32_t Frame::*signed_number = nullptr; // i32
    TextView Frame::*text = nullptr;         // text, version_text
    uint32_t most = 0;                       // u32: 0 for no limit
    const char* over_most = nullptr;         // u32: why a larger value is refused
};

const size_t MAX_FIELDS = 5;

struct KindInfo {
    uint16_t kind;
    const char* name;
    Sender from;
    // The request names a probe connection, which must be one the client
    // opened in this session.
    bool takes_handle;
    // A request on a connection not opened here is a protocol error rather
    // than a refusal in its reply (an upload would follow it).
    bool foreign_handle_ends_session;
    FieldSpec<Request> request[MAX_FIELDS];   // client kinds
    FieldSpec<ServerFrame> reply[MAX_FIELDS]; // server kinds
};

// The row of a kind, or null for an unknown kind.
const KindInfo* find_kind(uint16_t kind);

// Writes the fields of the reply that refuses a request on a connection the
// client did not open: -1 for its first signed number, 0 for the other
// numbers, no bytes, empty texts, and `why` as its last text.
class FrameWriter;
void write_foreign_handle_reply(FrameWriter& w, const KindInfo& reply, const char* why);

}  // namespace qlx_remote

#endif
