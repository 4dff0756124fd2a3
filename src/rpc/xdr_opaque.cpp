// Fixed-size opaque data: the bytes as they lie, filled up to a whole word.
#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_opaque(XdrStream* xdrs, void* data, uint32_t count) {
    return xdr_move_opaque(xdrs, xdr_op(xdrs), data, count);
}
