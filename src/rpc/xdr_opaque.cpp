// Fixed-size opaque data: the bytes as they lie, filled up to a whole word.
#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

namespace {
const uint8_t zero_pad[4] = {0, 0, 0, 0};
}

extern "C" QLX_API int32_t QLX_CALL xdr_opaque(XdrStream* xdrs, void* data, uint32_t count) {
    if (count == 0) return 1;
    // Bytes promised but no block to move them from or to.
    if (!data && xdr_op(xdrs) != XDR_OP_FREE) return 0;
    const uint32_t pad = (4 - count % 4) % 4;
    switch (xdr_op(xdrs)) {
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
