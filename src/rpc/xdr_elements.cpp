// Running an element routine over an array, with a fast path for arrays of
// 32-bit words, the commonest payload by far.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"
#include "rpc/xdr_word.h"

namespace QZ_VRN {

namespace {

bool is_word_routine(XdrProc routine) {
    return routine == &xdr_u_int || routine == &xdr_int || routine == &xdr_uint32_t ||
           routine == &xdr_enum || routine == &xdr_float;
}

template <bool Encode, bool LittleEndian>
void copy_words(uint8_t* to, const uint8_t* from, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 4 * size_t(i);
        uint32_t value;
        if (Encode) {
            std::memcpy(&value, from + at, 4);
            xdr_store_word(to + at, value, LittleEndian ? 1u : 0u);
        } else {
            value = xdr_load_word(from + at, LittleEndian ? 1u : 0u);
            std::memcpy(to + at, &value, 4);
        }
    }
}

// Exactly what count calls of xdr_u_int do: the words that fit move, and the
// first that does not fails with `remaining` lowered by 4 for it.
int32_t run_words(XdrStream* xdrs, uint8_t* first, uint32_t count) {
    const uint32_t op = xdr_op(xdrs);
    if (op == XDR_OP_FREE) return 1;
    if (op != XDR_OP_ENCODE && op != XDR_OP_DECODE) return 0;
    const uint32_t room = xdrs->remaining < 0 ? 0 : uint32_t(xdrs->remaining) / 4;
    const uint32_t moved = count < room ? count : room;
    const uint32_t little_endian = xdr_little_endian;
    uint8_t* wire = xdrs->cursor;
    // One loop per byte order, the order fixed inside it, so that each
    // element compiles to a load, a byte swap at most and a store.
    if (op == XDR_OP_ENCODE) {
        if (little_endian)
            copy_words<true, true>(wire, first, moved);
        else
            copy_words<true, false>(wire, first, moved);
    } else {
        if (little_endian)
            copy_words<false, true>(first, wire, moved);
        else
            copy_words<false, false>(first, wire, moved);
    }
    xdrs->cursor += 4 * size_t(moved);
    xdrs->remaining -= int32_t(4 * moved);
    if (moved == count) return 1;
    xdrs->remaining = xdr_lowered(xdrs->remaining, 4);
    return 0;
}

}  // namespace

uint32_t xdr_least_stream_bytes(XdrProc routine) {
    return xdr_own_routine(routine) == &xdr_double ? 8 : 4;
}

int32_t xdr_run_elements(XdrStream* xdrs, uint8_t* first, uint32_t count, uint32_t size,
                         XdrProc routine) {
    if (count == 0) return 1;
    const XdrProc own = xdr_own_routine(routine);
    if (size == 4 && is_word_routine(own)) return run_words(xdrs, first, count);
    const XdrElementRoutine element(own);
    int32_t result = 1;
    for (uint32_t i = 0; i < count && result; ++i) {
        result = element(xdrs, first + size_t(i) * size);
    }
    return result;
}

}  // namespace QZ_VRN
