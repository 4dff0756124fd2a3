/*
 * Holds the frame kinds of the remote protocol as one table of rows and answers questions about a
 * kind from its row. The small builders at the top make the field descriptions the rows consist
 * of, and the size limits are summed from those same descriptions, so editing a row also moves the
 * limit that is enforced for it. A received header goes through decode_header and then
 * header_problem before its payload is trusted for length. A request on a connection the client
 * did not open is answered by walking the field list of the reply's row. Apart from the constant
 * table there is no shared state.
 */
#include "protocol.h"

#include "protocol_table.h"
#include "wire.h"

namespace qlx_remote {

namespace {

using R = Request;
using F = ServerFrame;

// The builders set the type tag and the member pointer that belongs to it, and leave the other
// pointers null. Code that walks a row must therefore look at the type before it uses a pointer. A
// limit in most needs its over_most text beside it, as in the FEATURES and LOAD rows.
template <class Frame>
constexpr FieldSpec<Frame> u32(uint32_t Frame::*member, uint32_t most = 0,
                               const char* over_most = nullptr) {
    FieldSpec<Frame> f;
    f.type = FieldType::u32;
    f.number = member;
    f.most = most;
    f.over_most = over_most;
    return f;
}
template <class Frame>
constexpr FieldSpec<Frame> i32(int32_t Frame::*member) {
    FieldSpec<Frame> f;
    f.type = FieldType::i32;
    f.signed_number = member;
    return f;
}
template <class Frame>
constexpr FieldSpec<Frame> text(TextView Frame::*member, FieldType type = FieldType::text) {
    FieldSpec<Frame> f;
    f.type = type;
    f.text = member;
    return f;
}
// The number is left null for fields whose size is fixed or runs to the end of the payload. Where
// it is given, it names the member that an earlier u32 of the same row fills, as F::count does in
// the FEATURES reply, so that u32 has to stay in front of the bytes.
template <class Frame>
constexpr FieldSpec<Frame> bytes(FieldType type, uint32_t Frame::*number = nullptr) {
    FieldSpec<Frame> f;
    f.type = type;
    f.number = number;
    return f;
}

const FieldType NONCE = FieldType::nonce;
const FieldType PROOF = FieldType::proof;
const FieldType VERSION_TEXT = FieldType::version_text;

// One row per kind; docs/remote.md lays the same fields out for readers.
const KindInfo KINDS[] = {
    {KIND_HELLO, "HELLO", Sender::client, false, false,
     {u32(&R::magic), u32(&R::version), bytes<R>(NONCE)}, {}},
    {KIND_WELCOME, "WELCOME", Sender::server, false, false,
     {}, {u32(&F::version), u32(&F::auth), bytes<F>(NONCE)}},
    {KIND_AUTH, "AUTH", Sender::client, false, false, {bytes<R>(PROOF)}, {}},
    {KIND_AUTH_OK, "AUTH_OK", Sender::server, false, false, {}, {bytes<F>(PROOF)}},
    {KIND_REFUSED, "REFUSED", Sender::server, false, false,
     {}, {u32(&F::reason), text(&F::text)}},
    // Either side sends keep-alives (header_problem lets them both ways).
    {KIND_KEEPALIVE, "KEEPALIVE", Sender::client, false, false, {}, {}},

    {KIND_OPEN, "OPEN", Sender::client, false, false,
     {text(&R::location), text(&R::adapter_name)}, {}},
    {KIND_CREATE, "CREATE", Sender::client, false, false,
     {u32(&R::create_first), u32(&R::create_second)}, {}},
    {KIND_CLOSE, "CLOSE", Sender::client, true, false, {u32(&R::handle)}, {}},
    {KIND_FEATURES, "FEATURES", Sender::client, true, false,
     {u32(&R::handle), u32(&R::capacity, MAX_FEATURE_BYTES, "feature capacity over 40 bytes")},
     {}},
    {KIND_IMAGE_DATA, "IMAGE_DATA", Sender::client, false, false,
     {u32(&R::offset), bytes<R>(FieldType::image_bytes)}, {}},
    {KIND_LOAD, "LOAD", Sender::client, true, true,
     {u32(&R::handle), u32(&R::feature), u32(&R::image_size, MAX_IMAGE, "image larger than 64 MiB"),
      text(&R::file_name)},
     {}},
    {KIND_STATE, "STATE", Sender::client, true, false, {u32(&R::handle)}, {}},
    {KIND_SEND, "SEND", Sender::client, true, false,
     {u32(&R::handle), u32(&R::peer), u32(&R::type), bytes<R>(FieldType::message_bytes)}, {}},
    {KIND_RECEIVE_READY, "RECEIVE_READY", Sender::client, true, false,
     {u32(&R::handle), u32(&R::ready_value)}, {}},
    {KIND_LOCAL_ID, "LOCAL_ID", Sender::client, true, false, {u32(&R::handle)}, {}},
    {KIND_FIRMWARE_VERSION, "FIRMWARE_VERSION", Sender::client, true, false, {u32(&R::handle)}, {}},
    {KIND_ADAPTER_VERSION, "ADAPTER_VERSION", Sender::client, false, false, {}, {}},
    {KIND_ADAPTER_STATUS, "ADAPTER_STATUS", Sender::client, false, false, {}, {}},

    {KIND_OPEN | REPLY, "OPEN reply", Sender::server, false, false,
     {}, {i32(&F::result), u32(&F::handle), text(&F::error)}},
    {KIND_CREATE | REPLY, "CREATE reply", Sender::server, false, false,
     {}, {i32(&F::result), u32(&F::handle), text(&F::error)}},
    {KIND_CLOSE | REPLY, "CLOSE reply", Sender::server, false, false,
     {}, {i32(&F::result), text(&F::error)}},
    {KIND_FEATURES | REPLY, "FEATURES reply", Sender::server, false, false,
     {}, {i32(&F::result), u32(&F::count), bytes(FieldType::feature_bytes, &F::count),
          text(&F::error)}},
    {KIND_LOAD | REPLY, "LOAD reply", Sender::server, false, false,
     {}, {i32(&F::result), text(&F::error)}},
    {KIND_STATE | REPLY, "STATE reply", Sender::server, false, false,
     {}, {i32(&F::state), u32(&F::block_present)}},
    {KIND_SEND | REPLY, "SEND reply", Sender::server, false, false,
     {}, {i32(&F::result), u32(&F::count), text(&F::error)}},
    {KIND_RECEIVE_READY | REPLY, "RECEIVE_READY reply", Sender::server, false, false,
     {}, {i32(&F::result), text(&F::error)}},
    {KIND_LOCAL_ID | REPLY, "LOCAL_ID reply", Sender::server, false, false,
     {}, {i32(&F::result), u32(&F::id), text(&F::error)}},
    {KIND_FIRMWARE_VERSION | REPLY, "FIRMWARE_VERSION reply", Sender::server, false, false,
     {}, {i32(&F::result), text(&F::text, VERSION_TEXT), text(&F::error)}},
    {KIND_ADAPTER_VERSION | REPLY, "ADAPTER_VERSION reply", Sender::server, false, false,
     {}, {u32(&F::version_present), text(&F::text)}},
    {KIND_ADAPTER_STATUS | REPLY, "ADAPTER_STATUS reply", Sender::server, false, false,
     {}, {i32(&F::status)}},

    {KIND_MESSAGE, "MESSAGE", Sender::server, false, false,
     {}, {u32(&F::handle), u32(&F::sender), u32(&F::type), u32(&F::length),
          bytes(FieldType::message_bytes, &F::length)}},
    {KIND_RECEIVE_FAILED, "RECEIVE_FAILED", Sender::server, false, false,
     {}, {u32(&F::handle), i32(&F::code), text(&F::error)}},
};

// The most bytes one field can take on the wire. A new field type needs a case here: without one
// it counts as 0, the limit of each kind using it comes out too small, and header_problem turns
// down its larger frames.
uint32_t field_limit(FieldType type) {
    switch (type) {
    case FieldType::u32:
    case FieldType::i32: return 4;
    // The 2 is the u16 length in front of the characters, so a full text takes 2 + 1024 = 1026
    // bytes.
    case FieldType::text: return 2 + MAX_TEXT;
    case FieldType::version_text: return 2 + MAX_VERSION_TEXT;
    case FieldType::nonce: return NONCE_SIZE;
    case FieldType::proof: return PROOF_SIZE;
    case FieldType::feature_bytes: return MAX_FEATURE_BYTES;
    case FieldType::image_bytes: return IMAGE_CHUNK;
    case FieldType::message_bytes: return MAX_MESSAGE;
    // Slots a row leaves unfilled have this type and add nothing to the sum.
    case FieldType::none: break;
    }
    return 0;
}

// A kind's largest payload: every field at its largest.
template <class Frame>
uint32_t shape_limit(const FieldSpec<Frame> (&fields)[MAX_FIELDS]) {
    // For a LOAD request this gives 4 + 4 + 4 + 1026 = 1038 bytes. Five fields of the largest type
    // stay far below the range of uint32_t, so the sum cannot wrap.
    uint32_t limit = 0;
    for (const FieldSpec<Frame>& f : fields) limit += field_limit(f.type);
    return limit;
}

}  // namespace

// Scans the rows in order and returns the first match, so a second row for the same kind would
// never be reached. Replies have rows of their own, for example 0x17 | 0x80 = 0x97 for SEND. The
// pointer refers to the constant table and must not be freed.
const KindInfo* find_kind(uint16_t kind) {
    for (const KindInfo& k : KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

// Needs HEADER_SIZE writable bytes at out. The length is that of the payload alone, without these
// 8 bytes.
void encode_header(uint8_t* out, uint16_t kind, uint32_t length) {
    put_le16(out, kind);
    // Flags go out as 0 because header_problem refuses any other value.
    put_le16(out + 2, 0);
    put_le32(out + 4, length);
}

// Reads HEADER_SIZE bytes and judges nothing; the values are raw until header_problem has accepted
// them.
FrameHeader decode_header(const uint8_t* in) {
    return FrameHeader{get_le16(in), get_le16(in + 2), get_le32(in + 4)};
}

// The unknown kind is ruled out first because the later checks use its row. The result is a string
// literal, so it can be kept and must not be freed.
const char* header_problem(const FrameHeader& header, Sender from) {
    const KindInfo* k = find_kind(header.kind);
    if (!k) return "unknown frame kind";
    // Keep-alives go both ways.
    if (k->from != from && header.kind != KIND_KEEPALIVE) return "frame kind sent by the wrong side";
    if (header.flags != 0) return "frame flags not zero";
    // A length equal to the limit passes: a STATE request may have 4 bytes, while 5 are refused.
    // Only the upper bound is checked here; a payload that is too short shows up when FieldReader
    // runs out of bytes.
    if (header.length > payload_limit(header.kind)) return "frame longer than its kind allows";
    return nullptr;
}

uint32_t payload_limit(uint16_t kind) {
    const KindInfo* k = find_kind(kind);
    if (!k) return 0;
    // The sender decides which field list counts, so a row has to fill the list on its own side. A
    // MESSAGE comes to 4 * 4 + 65556 = 65572 bytes, which is MAX_PAYLOAD. KEEPALIVE has both lists
    // empty and gets 0 whichever side sends it.
    return k->from == Sender::client ? shape_limit(k->request) : shape_limit(k->reply);
}

const char* kind_name(uint16_t kind) {
    const KindInfo* k = find_kind(kind);
    return k ? k->name : "unknown";
}

// Expects the row of the reply, found with the request's kind | REPLY; a request's row has an
// empty reply list and nothing would be written. Fields go out in row order so that the client
// decodes them like an ordinary reply. Running out of room is remembered by the writer, so the
// caller learns of it from ok or finish.
void write_foreign_handle_reply(FrameWriter& w, const KindInfo& reply, const char* why) {
    // The texts are counted beforehand because the loop below must know which one is the last. In
    // the STATE reply there are none, so why is not sent and the client gets just -1 and 0.
    size_t texts = 0;
    for (const FieldSpec<ServerFrame>& f : reply.reply)
        if (f.type == FieldType::text || f.type == FieldType::version_text) ++texts;
    bool signed_written = false;
    for (const FieldSpec<ServerFrame>& f : reply.reply) {
        switch (f.type) {
        case FieldType::i32:
            // Only the first signed number carries the failure; LOCAL_ID, for example, gets -1,
            // then 0 for the id, then the reason.
            w.i32(signed_written ? 0 : -1);
            signed_written = true;
            break;
        case FieldType::u32: w.u32(0); break;
        case FieldType::text:
        // The count drops by one per text and reaches 0 at the last. For FIRMWARE_VERSION it
        // starts at 2, so the version goes out empty and the error text carries why.
        case FieldType::version_text: w.text(--texts == 0 ? why : ""); break;
        default: break;  // no bytes: every count before them is 0
        }
    }
}

}  // namespace qlx_remote
