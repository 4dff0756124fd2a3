// Helpers shared by the composite routines.
#ifndef QLX_XDR_COMPOSITE_H
#define QLX_XDR_COMPOSITE_H

#include <cstdint>

#include "qlx4xx_varp.h"

namespace QZ_VRN {

// An element, object or arm routine called by the rule of
// call_indirect_xdr_func, with the comparison of addresses made once per
// array rather than once per element.
class XdrElementRoutine {
public:
    explicit XdrElementRoutine(XdrProc routine);
    int32_t operator()(XdrStream* xdrs, void* object) const;

private:
    enum class Kind { plain, string, opaque };
    XdrProc routine_;
    Kind kind_;
};

// True when the routine is the library's own xdr_string / xdr_opaque,
// compared by address (as integers: their types differ from XdrProc).
inline bool xdr_is_string_routine(XdrProc routine) {
    return reinterpret_cast<uintptr_t>(routine) == reinterpret_cast<uintptr_t>(&xdr_string);
}
inline bool xdr_is_opaque_routine(XdrProc routine) {
    return reinterpret_cast<uintptr_t>(routine) == reinterpret_cast<uintptr_t>(&xdr_opaque);
}

// Fewest stream bytes one decode by the routine reads before it can
// succeed, for the library's own routines; 0 when unknown (a caller's
// routine may read nothing at all).
uint32_t xdr_least_stream_bytes(XdrProc routine);

// Runs the routine on count elements of size bytes from first, stopping at
// the first failure; the result of the last one run, 1 when count is 0.
// Plain 32-bit word routines on 4-byte elements are moved in one loop with
// the same outcome, stream state included, as one call per element.
int32_t xdr_run_elements(XdrStream* xdrs, uint8_t* first, uint32_t count, uint32_t size,
                         XdrProc routine);

// Writes one of the fixed out-of-memory lines to the standard error stream.
void xdr_report_out_of_memory(const char* line);

}  // namespace QZ_VRN

#endif
