// An array moved as one block of bytes exactly as it lies in memory: the
// firmware reads such arrays in the host's order whatever the byte-order
// flag says, and the pad bytes after the block are passed over, not written.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_array_same(XdrStream* xdrs, void** array, uint32_t* count,
                                                   uint32_t maximum, uint32_t element_size) {
    if (!xdr_u_int(xdrs, count)) return 0;
    const uint32_t op = xdr_op(xdrs);
    const uint32_t elements = *count;
    // As in xdr_array: freeing a null block succeeds whatever count a failed
    // decode left beside it.
    if (*array == nullptr && op == XDR_OP_FREE) return 1;
    if (elements > maximum && op != XDR_OP_FREE) return 0;
    const uint64_t block_size = uint64_t(elements) * element_size;
    if (block_size > 0xFFFFFFFFu) return 0;
    // Up to 0x100000000: kept in 64 bits, it is simply more than any stream.
    const uint64_t room = (block_size + 3) & ~uint64_t(3);

    uint8_t* block = static_cast<uint8_t*>(*array);
    if (block == nullptr) {
        if (elements == 0) return 1;
        if (op != XDR_OP_DECODE) return 0;
        // A count the stream cannot hold fails before the allocation, as the
        // copy below would after it.
        if (!xdr_fits(xdrs, room)) {
            xdrs->remaining = xdr_lowered(xdrs->remaining, room);
            return 0;
        }
        block = static_cast<uint8_t*>(std::malloc(block_size == 0 ? 1 : size_t(block_size)));
        if (block == nullptr) return 0;
        *array = block;
    }

    if (op == XDR_OP_FREE) {
        std::free(block);
        *array = nullptr;
        return 1;
    }
    if (!xdr_fits(xdrs, room)) {
        xdrs->remaining = xdr_lowered(xdrs->remaining, room);
        return 0;
    }
    if (block_size != 0) {
        if (op == XDR_OP_ENCODE) {
            std::memcpy(xdrs->cursor, block, size_t(block_size));
        } else {
            std::memcpy(block, xdrs->cursor, size_t(block_size));
        }
    }
    xdrs->cursor += size_t(room);
    xdrs->remaining -= int32_t(room);
    return 1;
}
