// The primitives: one machine value in one word (two for a double). Objects
// are read and written through memcpy, since element routines are handed
// addresses inside arrays of any layout.
#include <cstdint>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

namespace {

template <typename T>
T load(const void* object) {
    T value;
    std::memcpy(&value, object, sizeof value);
    return value;
}

template <typename T>
void store(void* object, T value) {
    std::memcpy(object, &value, sizeof value);
}

// Encode forms the word from the object; decode stores the object from the
// word only once the word has arrived, so a failed decode leaves it as it was.
template <typename ToWord, typename FromWord>
int32_t move_word(XdrStream* xdrs, ToWord to_word, FromWord from_word) {
    switch (xdr_op(xdrs)) {
    case XDR_OP_ENCODE:
        return xdr_put_word(xdrs, to_word()) ? 1 : 0;
    case XDR_OP_DECODE: {
        uint32_t word;
        if (!xdr_get_word(xdrs, &word)) return 0;
        from_word(word);
        return 1;
    }
    case XDR_OP_FREE:
        return 1;
    default:
        return 0;
    }
}

int32_t move_plain_word(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return load<uint32_t>(object); }, [&](uint32_t word) { store(object, word); });
}

}  // namespace

extern "C" QLX_API int32_t QLX_CALL xdr_void(XdrStream* xdrs, void* object) { return 1; }

extern "C" QLX_API int32_t QLX_CALL xdr_int(XdrStream* xdrs, void* object) {
    return move_plain_word(xdrs, object);
}

extern "C" QLX_API int32_t QLX_CALL xdr_u_int(XdrStream* xdrs, void* object) {
    return move_plain_word(xdrs, object);
}

extern "C" QLX_API int32_t QLX_CALL xdr_uint32_t(XdrStream* xdrs, void* object) {
    return move_plain_word(xdrs, object);
}

// Enumerations are held in 32 bits by every compiler the callers use.
extern "C" QLX_API int32_t QLX_CALL xdr_enum(XdrStream* xdrs, void* object) {
    return move_plain_word(xdrs, object);
}

extern "C" QLX_API int32_t QLX_CALL xdr_bool(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return load<int32_t>(object) != 0 ? 1u : 0u; },
        [&](uint32_t word) { store<int32_t>(object, word != 0 ? 1 : 0); });
}

// No range check on decode: the peer's word is cut to 16 bits.
extern "C" QLX_API int32_t QLX_CALL xdr_short(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return uint32_t(int32_t(load<int16_t>(object))); },
        [&](uint32_t word) { store(object, int16_t(uint16_t(word))); });
}

extern "C" QLX_API int32_t QLX_CALL xdr_u_short(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return uint32_t(load<uint16_t>(object)); },
        [&](uint32_t word) { store(object, uint16_t(word)); });
}

extern "C" QLX_API int32_t QLX_CALL xdr_char(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return uint32_t(int32_t(load<int8_t>(object))); },
        [&](uint32_t word) { store(object, uint8_t(word)); });
}

// Sign-extended like xdr_char (0xFF travels as 0xFFFFFFFF): the firmware
// reads the word that way, so the unsigned routine must not zero-extend.
extern "C" QLX_API int32_t QLX_CALL xdr_u_char(XdrStream* xdrs, void* object) {
    return move_word(
        xdrs, [&] { return uint32_t(int32_t(load<int8_t>(object))); },
        [&](uint32_t word) { store(object, uint8_t(word)); });
}

extern "C" QLX_API int32_t QLX_CALL xdr_float(XdrStream* xdrs, void* object) {
    return move_plain_word(xdrs, object);
}

// Low half of the bit pattern first (the firmware's order, not RFC 4506's).
// Stops at the first failed word; the object is stored only when both came.
extern "C" QLX_API int32_t QLX_CALL xdr_double(XdrStream* xdrs, void* object) {
    switch (xdr_op(xdrs)) {
    case XDR_OP_ENCODE: {
        const uint64_t bits = load<uint64_t>(object);
        return xdr_put_word(xdrs, uint32_t(bits)) && xdr_put_word(xdrs, uint32_t(bits >> 32)) ? 1 : 0;
    }
    case XDR_OP_DECODE: {
        uint32_t low, high;
        if (!xdr_get_word(xdrs, &low) || !xdr_get_word(xdrs, &high)) return 0;
        store(object, uint64_t(high) << 32 | low);
        return 1;
    }
    case XDR_OP_FREE:
        return 1;
    default:
        return 0;
    }
}
