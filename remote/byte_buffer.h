// A growable byte buffer that never zero-fills: frames are written in place
// at its tail and committed by their real size, so reserving room for the
// largest frame costs nothing for a small one.
#ifndef QLX_REMOTE_BYTE_BUFFER_H
#define QLX_REMOTE_BYTE_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace qlx_remote {

class ByteBuffer {
public:
    explicit ByteBuffer(size_t capacity = 0) { grow(capacity); }

    // Room for at least n more bytes at the tail.
    uint8_t* tail(size_t n) {
        if (n > capacity_ - size_) grow(size_ + n);
        return data_.get() + size_;
    }
    void commit(size_t n) { size_ += n; }
    void clear() { size_ = 0; }
    // Drops the first n bytes, moving the rest to the front.
    void consume(size_t n) {
        if (n >= size_) {
            size_ = 0;
            return;
        }
        std::memmove(data_.get(), data_.get() + n, size_ - n);
        size_ -= n;
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    void swap(ByteBuffer& other) {
        data_.swap(other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void grow(size_t want) {
        if (want <= capacity_) return;
        size_t c = capacity_ ? capacity_ : 4096;
        while (c < want) c *= 2;
        std::unique_ptr<uint8_t[]> bigger(new uint8_t[c]);
        if (size_) std::memcpy(bigger.get(), data_.get(), size_);
        data_.swap(bigger);
        capacity_ = c;
    }

    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace qlx_remote

#endif
