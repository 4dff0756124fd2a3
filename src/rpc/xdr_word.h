// Word and byte transfers of the memory stream, inline so that every routine
// moves its words without a call (there is no table of stream operations).
#ifndef QLX_XDR_WORD_H
#define QLX_XDR_WORD_H

#include <cstdint>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_internal.h"

namespace QZ_VRN {

// The stream's operation as a plain number: callers may store any 32-bit
// value there, and loading an out-of-range enumerator is undefined.
inline uint32_t xdr_op(const XdrStream* xdrs) {
    uint32_t op;
    std::memcpy(&op, &xdrs->op, sizeof op);
    return op;
}

// `remaining` lowered by a failed transfer's length. Lengths come from the
// peer and reach 2^32, so the difference is taken in 64 bits and pinned at
// INT32_MIN: a wrapped value would turn an exhausted stream back into a
// usable one.
inline int32_t xdr_lowered(int32_t remaining, uint64_t amount) {
    const int64_t lowered = int64_t(remaining) - int64_t(amount);
    return lowered < INT32_MIN ? INT32_MIN : int32_t(lowered);
}

// True when length bytes are left; never true once a transfer failed, even
// for a length of 0.
inline bool xdr_fits(const XdrStream* xdrs, uint64_t length) {
    return int64_t(length) <= int64_t(xdrs->remaining);
}

// Byte order is read from the flag at every word, as the flag may switch
// between two calls on the same stream. The load's shift patterns compile
// to one load (plus a byte swap) on any host order; the store swaps the
// value when the orders differ and stores it whole, as byte stores chosen
// by the flag compile to a conditional move per byte.
inline uint32_t xdr_load_word(const uint8_t* p, uint32_t little_endian) {
    if (little_endian) {
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

inline uint32_t xdr_byte_swap(uint32_t v) {
    return v >> 24 | (v >> 8 & 0x0000FF00u) | (v << 8 & 0x00FF0000u) | v << 24;
}

inline void xdr_store_word(uint8_t* p, uint32_t value, uint32_t little_endian) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    const uint32_t stored = little_endian ? xdr_byte_swap(value) : value;
#else
    const uint32_t stored = little_endian ? value : xdr_byte_swap(value);
#endif
    std::memcpy(p, &stored, sizeof stored);
}

// What xdrmem_create does, inline for the transport's own streams.
inline void xdr_mem_open(XdrStream* xdrs, uint8_t* buffer, uint32_t size, XdrOp op) {
    xdrs->op = op;
    xdrs->cursor = buffer;
    xdrs->base = buffer;
    // A size above 2^31 - 1 reads as negative: such a stream holds nothing,
    // which is safe, where a clamped one would break the position arithmetic.
    // No buffer holds nothing, whatever size is claimed for it.
    xdrs->remaining = buffer ? int32_t(size) : 0;
}

inline uint32_t xdr_mem_position(const XdrStream* xdrs) { return uint32_t(xdrs->cursor - xdrs->base); }

// One word out; on failure nothing is written, the cursor stays and
// `remaining` stays lowered by 4.
inline bool xdr_put_word(XdrStream* xdrs, uint32_t value) {
    if (xdrs->remaining < 4) {
        xdrs->remaining = xdr_lowered(xdrs->remaining, 4);
        return false;
    }
    xdrs->remaining -= 4;
    xdr_store_word(xdrs->cursor, value, xdr_little_endian);
    xdrs->cursor += 4;
    return true;
}

// One word in; on failure *value is untouched.
inline bool xdr_get_word(XdrStream* xdrs, uint32_t* value) {
    if (xdrs->remaining < 4) {
        xdrs->remaining = xdr_lowered(xdrs->remaining, 4);
        return false;
    }
    xdrs->remaining -= 4;
    *value = xdr_load_word(xdrs->cursor, xdr_little_endian);
    xdrs->cursor += 4;
    return true;
}

// Copies of a few bytes (call headers, short strings, pads) are made here
// without a call, as two overlapping moves; longer ones go to memcpy.
inline void xdr_copy(void* destination, const void* source, uint32_t length) {
    uint8_t* to = static_cast<uint8_t*>(destination);
    const uint8_t* from = static_cast<const uint8_t*>(source);
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + length - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + length - 8, &tail, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + length - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + length - 4, &tail, 4);
    } else {
        for (uint32_t i = 0; i < length; ++i) to[i] = from[i];
    }
}

// Bytes as they lie. A length beyond `remaining` copies nothing, keeps the
// cursor and leaves `remaining` lowered by it.
inline bool xdr_put_bytes(XdrStream* xdrs, const void* source, uint32_t length) {
    if (!xdr_fits(xdrs, length)) {
        xdrs->remaining = xdr_lowered(xdrs->remaining, length);
        return false;
    }
    xdr_copy(xdrs->cursor, source, length);
    xdrs->cursor += length;
    xdrs->remaining -= int32_t(length);
    return true;
}

inline bool xdr_get_bytes(XdrStream* xdrs, void* destination, uint32_t length) {
    if (!xdr_fits(xdrs, length)) {
        xdrs->remaining = xdr_lowered(xdrs->remaining, length);
        return false;
    }
    xdr_copy(destination, xdrs->cursor, length);
    xdrs->cursor += length;
    xdrs->remaining -= int32_t(length);
    return true;
}

// Fixed-size opaque data under the stream's operation: the bytes as they
// lie, filled up to a whole word. Inline for the string and byte routines.
inline int32_t xdr_move_opaque(XdrStream* xdrs, uint32_t op, void* data, uint32_t count) {
    static constexpr uint8_t zero_pad[4] = {0, 0, 0, 0};
    if (count == 0) return 1;
    // Bytes promised but no block to move them from or to.
    if (!data && op != XDR_OP_FREE) return 0;
    const uint32_t pad = (4 - count % 4) % 4;
    switch (op) {
    case XDR_OP_DECODE: {
        if (!xdr_get_bytes(xdrs, data, count)) return 0;
        // The pad bytes' values are not examined; a local block receives them
        // so that concurrent streams share no scratch.
        uint8_t scratch[4];
        return pad == 0 || xdr_get_bytes(xdrs, scratch, pad) ? 1 : 0;
    }
    case XDR_OP_ENCODE:
        if (!xdr_put_bytes(xdrs, data, count)) return 0;
        return pad == 0 || xdr_put_bytes(xdrs, zero_pad, pad) ? 1 : 0;
    case XDR_OP_FREE:
        return 1;
    default:
        return 0;
    }
}

}  // namespace QZ_VRN

#endif
