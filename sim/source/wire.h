// The simulated firmware's own wire encoding, written apart from the host
// library's on purpose: a byte-order slip on one side must show up as a
// failing exchange, not hide behind a shared helper.
//   - client-id prefix, call/reply headers, channel header: least significant
//     byte first;
//   - XDR words of arguments and results: most significant byte first.
#ifndef QSIM_WIRE_H
#define QSIM_WIRE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qsim {

inline uint16_t get_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t get_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put_le16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void put_le32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Reads XDR words from a received body; every read checks the bytes left,
// and a length word is checked against them before anything is copied.
class XdrReader {
public:
    XdrReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool u32(uint32_t& v) {
        if (size_ - pos_ < 4) return false;
        const uint8_t* p = data_ + pos_;
        v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
            (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
        pos_ += 4;
        return true;
    }
    // An unsigned short travels as a whole word; a word above 0xFFFF is not one.
    bool u16(uint16_t& v) {
        uint32_t w = 0;
        if (!u32(w) || w > 0xFFFFu) return false;
        v = static_cast<uint16_t>(w);
        return true;
    }
    // Counted bytes padded to a word: the form of xdr_bytes and xdr_string.
    bool opaque(std::vector<uint8_t>& out, uint32_t maximum) {
        uint32_t length = 0;
        if (!u32(length) || length > maximum) return false;
        // In 64 bits: a length near 2^32 must not wrap to a small padded size
        // where size_t is 32 bits wide.
        const uint64_t padded = (static_cast<uint64_t>(length) + 3) & ~static_cast<uint64_t>(3);
        if (static_cast<uint64_t>(size_ - pos_) < padded) return false;
        out.assign(data_ + pos_, data_ + pos_ + length);
        pos_ += static_cast<size_t>(padded);
        return true;
    }
    bool string(std::string& out) {
        std::vector<uint8_t> bytes;
        if (!opaque(bytes, 0xFFFFFFFFu)) return false;
        out.assign(bytes.begin(), bytes.end());
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class XdrWriter {
public:
    // Results are small: one allocation up front instead of growing byte by byte.
    explicit XdrWriter(std::vector<uint8_t>& out) : out_(out) { out_.reserve(out_.size() + 64); }
    void u32(uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<uint8_t>(v >> shift));
    }
    void opaque(const uint8_t* data, size_t length) {
        u32(static_cast<uint32_t>(length));
        out_.insert(out_.end(), data, data + length);
        while (out_.size() % 4 != 0) out_.push_back(0);
    }

private:
    std::vector<uint8_t>& out_;
};

}  // namespace qsim

#endif
