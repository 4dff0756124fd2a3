// The memory stream: the only kind of stream there is. The routines use the
// inline transfers of xdr_word.h; these exports serve callers' own routines.
#include <cstddef>
#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API void QLX_CALL xdrmem_create(XdrStream* xdrs, uint8_t* buffer, uint32_t size,
                                               XdrOp op) {
    xdr_mem_open(xdrs, buffer, size, op);
}

extern "C" QLX_API void QLX_CALL xdrmem_destroy(XdrStream* xdrs) {}

extern "C" QLX_API int32_t QLX_CALL xdrmem_getlong(XdrStream* xdrs, uint32_t* value) {
    return xdr_get_word(xdrs, value) ? 1 : 0;
}

extern "C" QLX_API int32_t QLX_CALL xdrmem_putlong(XdrStream* xdrs, const uint32_t* value) {
    return xdr_put_word(xdrs, *value) ? 1 : 0;
}

extern "C" QLX_API int32_t QLX_CALL xdrmem_getbytes(XdrStream* xdrs, uint8_t* destination,
                                                    uint32_t length) {
    return xdr_get_bytes(xdrs, destination, length) ? 1 : 0;
}

extern "C" QLX_API int32_t QLX_CALL xdrmem_putbytes(XdrStream* xdrs, const uint8_t* source,
                                                    uint32_t length) {
    return xdr_put_bytes(xdrs, source, length) ? 1 : 0;
}

extern "C" QLX_API uint32_t QLX_CALL xdrmem_getpos(XdrStream* xdrs) {
    return xdr_mem_position(xdrs);
}

// The end is cursor + remaining, short of the buffer's end after a failed
// transfer. Worked out as offsets from base: a pointer formed outside the
// buffer would be undefined.
extern "C" QLX_API int32_t QLX_CALL xdrmem_setpos(XdrStream* xdrs, uint32_t position) {
    const int64_t end = int64_t(xdrs->cursor - xdrs->base) + xdrs->remaining;
    if (int64_t(position) > end) return 0;
    xdrs->cursor = xdrs->base + position;
    xdrs->remaining = int32_t(end - int64_t(position));
    return 1;
}

extern "C" QLX_API uint8_t* QLX_CALL xdrmem_inline(XdrStream* xdrs, uint32_t length) {
    if (!xdr_fits(xdrs, length)) return nullptr;
    uint8_t* const start = xdrs->cursor;
    xdrs->cursor += length;
    xdrs->remaining -= int32_t(length);
    return start;
}
