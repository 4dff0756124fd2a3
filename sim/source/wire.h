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
#include <cstring>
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
inline void store_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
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
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!opaque_view(bytes, length, maximum)) return false;
        out.assign(bytes, bytes + length);
        return true;
    }
    // Where the bytes lie in the body, without a copy.
    bool opaque_view(const uint8_t*& bytes, uint32_t& length, uint32_t maximum) {
        if (!u32(length) || length > maximum) return false;
        // In 64 bits: a length near 2^32 must not wrap to a small padded size
        // where size_t is 32 bits wide.
        const uint64_t padded = (static_cast<uint64_t>(length) + 3) & ~static_cast<uint64_t>(3);
        if (static_cast<uint64_t>(size_ - pos_) < padded) return false;
        bytes = data_ + pos_;
        pos_ += static_cast<size_t>(padded);
        return true;
    }
    bool string(std::string& out) {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        if (!opaque_view(bytes, length, 0xFFFFFFFFu)) return false;
        out.assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Writes XDR words into a fixed buffer. A write that would not fit writes
// nothing and marks the writer failed; the bytes before it stay.
class XdrWriter {
public:
    XdrWriter(uint8_t* data, size_t capacity) : data_(data), capacity_(capacity) {}
    void u32(uint32_t v) {
        if (!room(4)) return;
        uint8_t* p = data_ + size_;
        p[0] = static_cast<uint8_t>(v >> 24);
        p[1] = static_cast<uint8_t>(v >> 16);
        p[2] = static_cast<uint8_t>(v >> 8);
        p[3] = static_cast<uint8_t>(v);
        size_ += 4;
    }
    void opaque(const uint8_t* data, size_t length) {
        const size_t padded = (length + 3) & ~static_cast<size_t>(3);
        if (length > capacity_ || !room(4 + padded)) {
            failed_ = true;
            return;
        }
        u32(static_cast<uint32_t>(length));
        if (length) std::memcpy(data_ + size_, data, length);
        std::memset(data_ + size_ + length, 0, padded - length);
        size_ += padded;
    }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool failed() const { return failed_; }

private:
    bool room(size_t n) {
        if (capacity_ - size_ < n) failed_ = true;
        return !failed_;
    }
    uint8_t* data_;
    size_t capacity_;
    size_t size_ = 0;
    bool failed_ = false;
};

}  // namespace qsim

#endif
