// The one decoder of both sides: each kind's fields as the protocol table
// lists them, read in order, and then nothing may be left.
#include "frames.h"

#include "protocol_table.h"
#include "wire.h"

namespace qlx_remote {

namespace {

// Points out.data into the payload for a field whose length is known before it is read.
template <class Frame>
bool fixed_bytes(FieldReader& r, size_t n, Frame& out) {
    out.size = n;
    return r.bytes(n, out.data);
}

// Reads one field into the member that the table entry points to, so one function serves both
// Request and ServerFrame.
template <class Frame>
bool read_field(FieldReader& r, const FieldSpec<Frame>& f, Frame& out) {
    switch (f.type) {
    case FieldType::u32: return r.u32(out.*f.number);
    case FieldType::i32: return r.i32(out.*f.signed_number);
    case FieldType::text: return r.text(out.*f.text);
    case FieldType::version_text: return r.text(out.*f.text, MAX_VERSION_TEXT);
    case FieldType::nonce: return fixed_bytes(r, NONCE_SIZE, out);
    case FieldType::proof: return fixed_bytes(r, PROOF_SIZE, out);
    case FieldType::feature_bytes:
        // The count comes from an earlier field, so the table must list it before the bytes. It is
        // bounded before it is used as a length.
        return out.*f.number <= MAX_FEATURE_BYTES && fixed_bytes(r, out.*f.number, out);
    case FieldType::image_bytes:
    case FieldType::message_bytes:
        // Takes all that is left, so no field with content can follow. With a reported length of
        // 10, 8 bytes pass and 12 are refused; without a number member there is no such limit.
        r.rest(out.data, out.size);
        // A message's bytes never exceed the length reported before them.
        return !f.number || out.size <= out.*f.number;
    // Unused slots of the fixed-size field array read nothing and succeed.
    case FieldType::none: break;
    }
    return true;
}

template <class Frame>
const char* decode(const FieldSpec<Frame> (&fields)[MAX_FIELDS], const FrameHeader& header,
                   const uint8_t* payload, Frame& out) {
    // Clears what an earlier frame left in out, so fields this kind lacks read as zero or null.
    out = Frame();
    out.kind = header.kind;
    FieldReader r(payload, header.length);
    for (const FieldSpec<Frame>& f : fields)
        if (!read_field(r, f, out)) return "frame shorter than its fields";
    if (!r.done()) return "frame longer than its fields";
    // Limits are checked once the layout is known to fit; a most of 0 means no limit.
    for (const FieldSpec<Frame>& f : fields)
        if (f.type == FieldType::u32 && f.most && out.*f.number > f.most) return f.over_most;
    return nullptr;
}

}  // namespace

const char* decode_request(const FrameHeader& header, const uint8_t* payload, Request& out) {
    const KindInfo* k = find_kind(header.kind);
    if (!k || k->from != Sender::client) return "frame kind sent by the wrong side";
    return decode(k->request, header, payload, out);
}

const char* decode_server_frame(const FrameHeader& header, const uint8_t* payload,
                                ServerFrame& out) {
    const KindInfo* k = find_kind(header.kind);
    // A keepalive passes here even if the table names the client as its sender.
    if (!k || (k->from != Sender::server && header.kind != KIND_KEEPALIVE))
        return "frame kind sent by the wrong side";
    return decode(k->reply, header, payload, out);
}

}  // namespace qlx_remote
