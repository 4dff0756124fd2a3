// Discriminated unions: the discriminant word, then the body by the arm the
// discriminant selects.
#include <cstdint>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"

using namespace QZ_VRN;

extern "C" QLX_API int32_t QLX_CALL xdr_union(XdrStream* xdrs, int32_t* discriminant, void* body,
                                              const XdrUnionArm* arms, XdrProc default_arm) {
    // xdr_int moves nothing when freeing and fails for an unknown op.
    if (!xdr_int(xdrs, discriminant)) return 0;
    XdrProc routine = default_arm;
    for (const XdrUnionArm* arm = arms; arm != nullptr && arm->proc != nullptr; ++arm) {
        if (arm->value == *discriminant) {
            routine = arm->proc;
            break;
        }
    }
    if (routine == nullptr) return 0;
    return XdrElementRoutine(routine)(xdrs, body);
}
