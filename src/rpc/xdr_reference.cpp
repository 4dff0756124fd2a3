// Objects on the heap: a reference (the object alone) and a pointer (a bool
// word saying whether an object follows).
#include <cstdint>
#include <cstdlib>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_reference(XdrStream* xdrs, void** object, uint32_t size,
                                                  XdrProc routine) {
    const uint32_t op = xdr_op(xdrs);
    void* target = *object;
    if (target == nullptr) {
        if (op == XDR_OP_FREE) return 1;
        // Encoding from no object: the routine would be handed null.
        if (op != XDR_OP_DECODE) return 0;
        target = std::calloc(size == 0 ? 1 : size_t(size), 1);
        if (target == nullptr) {
            xdr_report_out_of_memory("xdr_reference: out of memory\n");
            return 0;
        }
        *object = target;
    }
    const int32_t result = XdrElementRoutine(routine)(xdrs, target);
    if (op == XDR_OP_FREE) {
        std::free(target);
        *object = nullptr;
    }
    return result;
}

extern "C" QLX_API int32_t QLX_CALL xdr_pointer(XdrStream* xdrs, void** object, uint32_t size,
                                                XdrProc routine) {
    int32_t follows = *object != nullptr ? 1 : 0;
    if (!xdr_bool(xdrs, &follows)) return 0;
    if (!follows) {
        // An object the pointer held before a decoded 0 stays the caller's.
        *object = nullptr;
        return 1;
    }
    return xdr_reference(xdrs, object, size, routine);
}
