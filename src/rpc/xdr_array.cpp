// Counted and fixed arrays moved element by element.
#include <cstdint>
#include <cstdlib>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_array(XdrStream* xdrs, void** array, uint32_t* count,
                                              uint32_t maximum, uint32_t element_size,
                                              XdrProc element) {
    if (!xdr_u_int(xdrs, count)) return 0;
    const uint32_t op = xdr_op(xdrs);
    const uint32_t elements = *count;
    uint8_t* first = static_cast<uint8_t*>(*array);
    // A decode that failed at the count leaves that count beside a null
    // array; freeing it has nothing to do and must not report a failure.
    if (first == nullptr && op == XDR_OP_FREE) return 1;
    if (elements > maximum && op != XDR_OP_FREE) return 0;
    const uint64_t array_size = uint64_t(elements) * element_size;
    if (array_size > 0xFFFFFFFFu) return 0;

    if (first == nullptr) {
        if (elements == 0) return 1;
        // Encoding elements from no array: nothing to read them from.
        if (op != XDR_OP_DECODE) return 0;
        // The count is the peer's word. Every XDR item takes at least one
        // 4-byte unit, whatever routine moves it, so a count the stream
        // cannot hold is bound to fail: it fails before the allocation,
        // which the peer would otherwise size at will.
        const uint64_t least = uint64_t(elements) * xdr_least_stream_bytes(element);
        if (!xdr_fits(xdrs, least)) {
            xdrs->remaining = xdr_lowered(xdrs->remaining, least);
            return 0;
        }
        first = static_cast<uint8_t*>(std::calloc(array_size == 0 ? 1 : size_t(array_size), 1));
        if (first == nullptr) {
            xdr_report_out_of_memory("xdr_array: out of memory\n");
            return 0;
        }
        *array = first;
    }

    const int32_t result = xdr_run_elements(xdrs, first, elements, element_size, element);
    if (op == XDR_OP_FREE) {
        std::free(first);
        *array = nullptr;
    }
    return result;
}

extern "C" QLX_API int32_t QLX_CALL xdr_vector(XdrStream* xdrs, void* array, uint32_t count,
                                               uint32_t element_size, XdrProc element) {
    if (array == nullptr && count != 0) return 0;
    return xdr_run_elements(xdrs, static_cast<uint8_t*>(array), count, element_size, element);
}
