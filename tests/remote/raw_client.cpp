/*
 * Builds protocol frames as byte vectors and exchanges them over one link. The field helpers make
 * the parts of a payload, join strings them together and frame puts a header in front, so a test
 * can give a payload any shape it likes. RawClient sends such bytes as they are, and gathers what
 * arrives in a buffer from which read cuts one frame at a time.
 */
#include "remote/raw_client.h"

#include <chrono>
#include <cstring>

namespace remote_test {

using namespace qlx_remote;

Bytes frame(uint16_t kind, const Bytes& payload) {
    Bytes out(HEADER_SIZE);
    encode_header(out.data(), kind, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes u32_field(uint32_t v) {
    Bytes out(4);
    put_le32(out.data(), v);
    return out;
}

// A 16-bit little-endian length and then the characters, with no terminator: "ok" becomes 02 00 6f
// 6b. The text must stay below 65536 bytes for the length to hold it.
Bytes text_field(const std::string& text) {
    // Sized first and copied in: GCC 12 misreads an insert of a string's
    // characters into a vector as an overflow.
    Bytes out(2 + text.size());
    put_le16(out.data(), static_cast<uint16_t>(text.size()));
    if (!text.empty()) std::memcpy(out.data() + 2, text.data(), text.size());
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes hello_payload(uint32_t version) {
    return join({u32_field(PROTOCOL_MAGIC), u32_field(version), Bytes(NONCE_SIZE, 0x5a)});
}

bool RawClient::connect(const std::string& address) {
    const size_t colon = address.rfind(':');
    std::string why;
    return link_.connect(address.substr(0, colon), address.substr(colon + 1), 5000, why);
}

bool RawClient::send(const Bytes& bytes, int timeout_ms) {
    std::string why;
    return link_.write(bytes.data(), bytes.size(), nullptr, 0, timeout_ms, why);
}

// Looks in the buffer before the clock and the link, so a frame that has already arrived whole is
// returned even with a time-out of 0 or after the connection has closed. Bytes beyond that frame
// stay for the next call.
bool RawClient::read(Frame& out, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (in_.size() >= HEADER_SIZE) {
            const FrameHeader h = decode_header(in_.data());
            // The size is known to reach HEADER_SIZE here, so the subtraction cannot wrap. A
            // partial frame stays in the buffer until the rest arrives.
            if (in_.size() - HEADER_SIZE >= h.length) {
                out.kind = h.kind;
                out.payload.assign(in_.begin() + HEADER_SIZE, in_.begin() + HEADER_SIZE + h.length);
                in_.erase(in_.begin(), in_.begin() + HEADER_SIZE + h.length);
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || closed_) return false;
        uint8_t buffer[65536];
        size_t got = 0;
        std::string why;
        const qlx_netadapter::Link::Read r =
            link_.read_some(buffer, sizeof buffer, got, static_cast<int>(left), why);
        if (r == qlx_netadapter::Link::Read::failed) {
            closed_ = true;
            return false;
        }
        // A result that is neither data nor failed adds nothing, and the loop goes round until the
        // time is up.
        if (r == qlx_netadapter::Link::Read::data) in_.insert(in_.end(), buffer, buffer + got);
    }
}

std::string RawClient::refusal_text(const Frame& f) {
    // The payload is 4 bytes, a 16-bit text length and the text, so anything under 6 bytes has no
    // length to read.
    if (f.kind != KIND_REFUSED || f.payload.size() < 6) return "(not a refusal)";
    const size_t n = get_le16(f.payload.data() + 4);
    if (f.payload.size() < 6 + n) return "(cut refusal)";
    return std::string(f.payload.begin() + 6, f.payload.begin() + 6 + static_cast<long>(n));
}

bool RawClient::handshake() {
    if (!send(frame(KIND_HELLO, hello_payload()))) return false;
    Frame f;
    // 40 bytes are two words and 32 bytes more; the authentication word is the second, at offset
    // 4.
    return read(f) && f.kind == KIND_WELCOME && f.payload.size() == 40 &&
           get_le32(f.payload.data() + 4) == AUTH_NONE;
}

// closed_ stays as it was, since only a failed read sets it.
void RawClient::reset() { link_.abort(); }

}  // namespace remote_test
