// Field writer and reader over fixed buffers. Every write and every read is
// checked against the buffer's end; a failed one leaves the object failed,
// so a frame is either whole or refused.
#ifndef QLX_REMOTE_WIRE_H
#define QLX_REMOTE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frames.h"
#include "protocol.h"

namespace qlx_remote {

// Writes one frame (header then fields) into a buffer the caller owns.
class FrameWriter {
public:
    FrameWriter(uint8_t* buffer, size_t capacity, uint16_t kind)
        : buffer_(buffer), capacity_(capacity), used_(HEADER_SIZE), kind_(kind),
          ok_(capacity >= HEADER_SIZE) {}

    void u32(uint32_t v) {
        if (uint8_t* p = take(4)) put_le32(p, v);
    }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void bytes(const void* data, size_t n) {
        if (uint8_t* p = take(n))
            if (n) std::memcpy(p, data, n);
    }
    // A text: u16 length then its bytes, cut to limit.
    void text(const char* s, size_t limit = MAX_TEXT) {
        size_t n = s ? std::strlen(s) : 0;
        if (n > limit) n = limit;
        if (uint8_t* p = take(2)) put_le16(p, static_cast<uint16_t>(n));
        bytes(s, n);
    }
    // Room for n bytes that the caller fills in place (a receive straight
    // into the frame); null when they do not fit.
    uint8_t* reserve(size_t n) { return take(n); }
    // Gives back the unused tail of the last reserve.
    void shrink(size_t n) {
        if (ok_ && n <= used_ - HEADER_SIZE) used_ -= n;
    }

    bool ok() const { return ok_; }
    // Writes the header; the frame's size, or 0 when a field did not fit.
    size_t finish() {
        if (!ok_ || used_ - HEADER_SIZE > payload_limit(kind_)) return 0;
        encode_header(buffer_, kind_, static_cast<uint32_t>(used_ - HEADER_SIZE));
        return used_;
    }

private:
    uint8_t* take(size_t n) {
        if (!ok_ || n > capacity_ - used_) {
            ok_ = false;
            return nullptr;
        }
        uint8_t* p = buffer_ + used_;
        used_ += n;
        return p;
    }

    uint8_t* buffer_;
    size_t capacity_;
    size_t used_;
    uint16_t kind_;
    bool ok_;
};

// Reads a payload's fields in order.
class FieldReader {
public:
    FieldReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool u32(uint32_t& v) {
        const uint8_t* p = take(4);
        if (p) v = get_le32(p);
        return p != nullptr;
    }
    bool i32(int32_t& v) {
        uint32_t u = 0;
        if (!u32(u)) return false;
        v = static_cast<int32_t>(u);
        return true;
    }
    bool bytes(size_t n, const uint8_t*& out) {
        out = take(n);
        return out != nullptr || n == 0;
    }
    bool text(TextView& out, size_t limit = MAX_TEXT) {
        const uint8_t* p = take(2);
        if (!p) return false;
        const size_t n = get_le16(p);
        if (n > limit) return failed();
        const uint8_t* s = take(n);
        if (!s && n) return false;
        out.data = reinterpret_cast<const char*>(s);
        out.size = n;
        return true;
    }
    // The rest of the payload.
    void rest(const uint8_t*& out, size_t& n) {
        out = data_ + used_;
        n = size_ - used_;
        used_ = size_;
    }
    size_t left() const { return size_ - used_; }
    // True when every byte was read and nothing failed.
    bool done() const { return ok_ && used_ == size_; }

private:
    bool failed() {
        ok_ = false;
        return false;
    }
    const uint8_t* take(size_t n) {
        if (!ok_ || n > size_ - used_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* p = data_ + used_;
        used_ += n;
        return p;
    }

    const uint8_t* data_;
    size_t size_;
    size_t used_ = 0;
    bool ok_ = true;
};

}  // namespace qlx_remote

#endif
