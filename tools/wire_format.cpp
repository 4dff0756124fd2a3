/*
 * Turns recorded messages into indented lines of text. describe_message passes each one to
 * describe_fields, which tests in a fixed order: the two handshake forms, the client-id prefix,
 * the channel header, then the call or reply header. What follows a call or reply header goes to
 * describe_xdr, which tries decode_xdr with the shape for that direction and falls back to plain
 * words. Headers are read least significant byte first, XDR data most significant first.
 */
#include "wire_format.h"

#include <cstdio>
#include <cstring>

#include "remote_call.h"

namespace qlx_console {

namespace {

const uint32_t HANDSHAKE_REQUEST = 0xECCCECCCu;
const uint16_t CHANNEL_MARKER = 0xE0FF;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The typed parameters widen smaller integers such as a uint16_t to unsigned long, so patterns
// have to use the l forms (%lu, %lx) and at most four of them. Unused arguments are ignored, and a
// longer line is cut to fit the buffer.
std::string format(const char* pattern, unsigned long a = 0, unsigned long b = 0,
                   unsigned long c = 0, unsigned long d = 0) {
    char line[160];
    snprintf(line, sizeof line, pattern, a, b, c, d);
    return line;
}

std::string words_text(const uint8_t* data, size_t size, size_t maximum_words = 8) {
    std::string out;
    size_t words = size / 4;
    for (size_t i = 0; i < words && i < maximum_words; ++i) {
        if (!out.empty()) out += ' ';
        out += format("%08lx", be32(data + 4 * i));
    }
    if (words > maximum_words) out += " ...";
    // Bytes beyond the last whole word are only counted: 10 bytes give two words and "+2 bytes",
    // and 3 bytes give just "+3 bytes".
    if (size % 4 != 0) out += (out.empty() ? "" : " ") + std::string("+") +
                              std::to_string(size % 4) + " bytes";
    return out.empty() ? "(none)" : out;
}

std::string printable_or_hex(const uint8_t* data, size_t size) {
    bool printable = size > 0;
    for (size_t i = 0; i < size; ++i) {
        // Line breaks and tabs do not make a payload binary, although quoted_text then shows them
        // as escapes such as \x0a. One other control byte, or one from 0x7F up, switches the whole
        // payload to hex.
        if (data[i] < 0x20 && data[i] != '\n' && data[i] != '\r' && data[i] != '\t')
            printable = false;
        if (data[i] >= 0x7F) printable = false;
    }
    if (printable) return quoted_text(reinterpret_cast<const char*>(data), size, 48);
    return hex_text(data, size, 32);
}

void describe_xdr(const uint8_t* data, size_t size, const std::vector<ValueKind>& shape,
                  const std::string& indent, std::vector<std::string>& lines) {
    if (size == 0) {
        if (!shape.empty()) lines.push_back(indent + "xdr: (no data)");
        return;
    }
    std::vector<std::string> values;
    size_t used = 0;
    // A shape that does not fit is dropped as a whole: values decoded before the failure are not
    // shown, and all the data appears as words instead.
    if (!shape.empty() && decode_xdr(data, size, shape, values, used)) {
        std::string joined;
        for (const std::string& value : values) joined += (joined.empty() ? "" : ", ") + value;
        lines.push_back(indent + "xdr: " + joined);
        if (used < size) lines.push_back(indent + "     and " + std::to_string(size - used) +
                                         " bytes more: " + words_text(data + used, size - used));
        return;
    }
    lines.push_back(indent + "xdr words: " + words_text(data, size));
}

}  // namespace

bool decode_xdr(const uint8_t* data, size_t size, const std::vector<ValueKind>& shape,
                std::vector<std::string>& values, size_t& used) {
    size_t at = 0;
    for (ValueKind kind : shape) {
        // at never passes size, because each advance is preceded by a check of what is left;
        // otherwise this unsigned subtraction would wrap to a huge number.
        if (size - at < 4) return false;
        uint32_t word = be32(data + at);
        at += 4;
        char text[64];
        switch (kind) {
        case ValueKind::U32: snprintf(text, sizeof text, "u32 %lu", (unsigned long)word); break;
        case ValueKind::I32: snprintf(text, sizeof text, "i32 %ld", (long)(int32_t)word); break;
        // Small integers fill a whole XDR word, and the word is shown as it came, without
        // narrowing. A u16 that arrived as 70000 therefore prints as 70000, which makes a wrong
        // encoding visible.
        case ValueKind::U16: snprintf(text, sizeof text, "u16 %lu", (unsigned long)word); break;
        case ValueKind::I16: snprintf(text, sizeof text, "i16 %ld", (long)(int32_t)word); break;
        case ValueKind::U8: snprintf(text, sizeof text, "u8 %lu", (unsigned long)word); break;
        case ValueKind::I8: snprintf(text, sizeof text, "i8 %ld", (long)(int32_t)word); break;
        case ValueKind::Bool: snprintf(text, sizeof text, "bool %s", word ? "true" : "false"); break;
        case ValueKind::F32: {
            float f;
            memcpy(&f, &word, sizeof f);
            snprintf(text, sizeof text, "f32 %g", (double)f);
            break;
        }
        case ValueKind::F64: {
            if (size - at < 4) return false;
            // A double takes two words, the high one first. The first was read above like that of
            // any other kind, so only the second needs its own length check.
            uint64_t bits = (static_cast<uint64_t>(word) << 32) | be32(data + at);
            at += 4;
            double d;
            memcpy(&d, &bits, sizeof d);
            snprintf(text, sizeof text, "f64 %.17g", d);
            break;
        }
        case ValueKind::Str:
        case ValueKind::Bytes: {
            // The length word is checked against what is left before any
            // byte is read.
            if (word > size - at) return false;
            // XDR pads strings and blocks to a multiple of four, so a length of 5 takes up 8
            // bytes. The padding has to be present as well, hence the second check. Because word
            // was compared with the remaining size first, adding 3 here cannot overflow.
            size_t padded = (static_cast<size_t>(word) + 3) & ~static_cast<size_t>(3);
            if (padded > size - at) return false;
            std::string shown =
                kind == ValueKind::Str
                    ? "str " + quoted_text(reinterpret_cast<const char*>(data + at), word, 48)
                    : "bytes[" + std::to_string(word) + "] " + hex_text(data + at, word, 32);
            values.push_back(shown);
            at += padded;
            // The value is already in the list; breaking out of the switch instead would push the
            // unset text buffer after it.
            continue;
        }
        }
        values.push_back(text);
    }
    // Set only on success; after a failure values may hold the entries decoded up to that point.
    used = at;
    return true;
}

namespace {

std::vector<std::string> describe_fields(const WireMessage& message, const WireShapes& shapes,
                                         const std::string& indent);

}  // namespace

std::vector<std::string> describe_message(const WireMessage& message, const WireShapes& shapes,
                                          const std::string& indent, bool raw) {
    std::vector<std::string> lines = describe_fields(message, shapes, indent);
    if (raw)
        lines.push_back(indent + "    bytes: " +
                        hex_text(message.bytes.data(), message.bytes.size(), 64));
    return lines;
}

namespace {

std::vector<std::string> describe_fields(const WireMessage& message, const WireShapes& shapes,
                                         const std::string& indent) {
    std::vector<std::string> lines;
    const uint8_t* data = message.bytes.data();
    // The parsing goes by the bytes kept, which can be fewer than message.length when the tap cut
    // the message; the head line prints the full length.
    size_t size = message.bytes.size();
    std::string arrow = message.to_probe ? "host -> probe" : "probe -> host";
    std::string head = indent + arrow + format(" type %lu, %lu bytes", message.type,
                                               message.length);
    if (message.to_probe && message.result != 0)
        head += format(" (refused by the adapter: %ld)", static_cast<unsigned long>(message.result));
    std::string more = indent + "    ";

    // The handshake travels on its own terms: no prefix, no header.
    if (message.to_probe && message.type == 0 && size == 4 && le32(data) == HANDSHAKE_REQUEST) {
        lines.push_back(head + ": VARP_CLIENT_CONNECT request 0xECCCECCC");
        return lines;
    }
    if (!message.to_probe && message.type == 1 && size == 4) {
        lines.push_back(head + format(": VARP_CLIENT_CONNECT answer, client id 0x%08lx",
                                      le32(data)));
        return lines;
    }
    lines.push_back(head);
    size_t at = 0;
    if (message.to_probe && message.type == 0) {
        if (size < 4) {
            lines.push_back(more + "too short for the client-id prefix: " + hex_text(data, size));
            return lines;
        }
        lines.push_back(more + format("client id 0x%08lx", le32(data)));
        at = 4;
    }
    const uint8_t* body = data + at;
    size_t left = size - at;
    // The marker occupies the two bytes that hold method and direction in a call header, so it has
    // to be tested first. Otherwise a channel message would be taken for a header with direction
    // 224, the marker's high byte 0xE0.
    if (left >= 4 && le16(body + 2) == CHANNEL_MARKER) {
        if (left < 20) {
            lines.push_back(more + "channel header cut short: " + hex_text(body, left));
            return lines;
        }
        uint16_t length = le16(body);
        uint32_t word1 = le32(body + 4), word2 = le32(body + 8), word3 = le32(body + 12);
        // Control messages are told from data by three things together: no payload length, the
        // code in word1, and nothing beyond the 20 header bytes. Whatever fails one of them is
        // shown as data.
        if (length == 0 && word1 == 1 && left == 20) {
            lines.push_back(more + "channel flow control: " +
                            (word2 == 0xFFFFFFFFu ? "on" : word2 == 0 ? "off" : format("0x%08lx", word2)));
        } else if (length == 0 && word1 == 5 && left == 20) {
            lines.push_back(more + format("channel reset (word2 0x%08lx)", word2));
        } else {
            lines.push_back(more + format("channel data: %lu payload bytes, words 0x%lx 0x%lx 0x%lx",
                                          length, word1, word2, word3));
            // The length in the header may exceed what was kept, so the smaller one counts: with
            // 100 announced and 30 bytes after the header, 30 are shown.
            size_t payload = left - 20 < length ? left - 20 : length;
            if (payload > 0) lines.push_back(more + "payload: " + printable_or_hex(body + 20, payload));
        }
        return lines;
    }
    if (left < 8) {
        lines.push_back(more + "no room for a call header: " + hex_text(body, left));
        return lines;
    }
    // Byte 3 decides how the other header bytes are read: in a call byte 2 is the method and the
    // sequence has 16 bits after the port, in a reply byte 2 is the status and the sequence takes
    // all of bytes 4 to 7.
    uint8_t direction = body[3];
    if (direction == 1) {
        lines.push_back(more + format("call: object %lu, method %lu, reply port 0x%lx, sequence %lu",
                                      le16(body), body[2], le16(body + 4), le16(body + 6)));
        describe_xdr(body + 8, left - 8, message.to_probe ? shapes.call : shapes.probe_call, more,
                     lines);
    } else if (direction == 2) {
        uint8_t status = body[2];
        lines.push_back(more + format("reply: status %lu ", status) + rpc_status_text(status) +
                        format(", sequence %lu", le32(body + 4)));
        const std::vector<ValueKind>& shape = message.to_probe ? shapes.host_reply : shapes.reply;
        // A reply with a nonzero status is not read with the result shape; the empty shape makes
        // describe_xdr show whatever data there is as words.
        describe_xdr(body + 8, left - 8, status == 0 ? shape : std::vector<ValueKind>(), more,
                     lines);
    } else {
        lines.push_back(more + format("header with direction %lu: ", direction) +
                        hex_text(body, 8));
        describe_xdr(body + 8, left - 8, {}, more, lines);
    }
    return lines;
}

}  // namespace

}  // namespace qlx_console
