// Counted opaque data (and the netobj record built on it).
#include <cstdint>
#include <cstdlib>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_bytes(XdrStream* xdrs, uint8_t** data, uint32_t* length,
                                              uint32_t maximum) {
    const uint32_t op = xdr_op(xdrs);
    switch (op) {
    case XDR_OP_ENCODE:
        if (!xdr_put_word(xdrs, *length)) return 0;
        break;
    case XDR_OP_DECODE:
        if (!xdr_get_word(xdrs, length)) return 0;
        break;
    case XDR_OP_FREE:
        break;
    default:
        return 0;
    }
    const uint32_t size = *length;
    if (size > maximum && op != XDR_OP_FREE) return 0;

    switch (op) {
    case XDR_OP_DECODE:
        if (size == 0) return 1;
        // The length is the peer's word: one that the stream cannot hold fails
        // here, as the byte transfer would, before anything is allocated.
        if (!xdr_fits(xdrs, size)) {
            xdrs->remaining = xdr_lowered(xdrs->remaining, size);
            return 0;
        }
        if (*data == nullptr) {
            *data = static_cast<uint8_t*>(std::malloc(size));
            if (*data == nullptr) {
                xdr_report_out_of_memory("xdr_bytes: out of memory\n");
                return 0;
            }
        }
        return xdr_move_opaque(xdrs, op, *data, size);
    case XDR_OP_ENCODE:
        // Bytes promised but no block to take them from.
        if (*data == nullptr && size != 0) return 0;
        return xdr_move_opaque(xdrs, op, *data, size);
    default:
        if (*data != nullptr) {
            std::free(*data);
            *data = nullptr;
        }
        return 1;
    }
}

extern "C" QLX_API int32_t QLX_CALL xdr_netobj(XdrStream* xdrs, void* object) {
    XdrNetobj* netobj = static_cast<XdrNetobj*>(object);
    return xdr_bytes(xdrs, &netobj->bytes, &netobj->length, 1024);
}
