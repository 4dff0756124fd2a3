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

// The library's own address for a routine the host may hold under a second
// address (a non-PIE Linux host's PLT entry for the exported name); any other
// routine unchanged. Every comparison of a routine with the library's own
// goes through it.
XdrProc xdr_own_routine(XdrProc routine);

// True when the routine, mapped by xdr_own_routine, is the library's own
// xdr_string / xdr_opaque, compared by address (as integers: their types
// differ from XdrProc).
inline bool xdr_is_string_routine(XdrProc own) {
    return reinterpret_cast<uintptr_t>(own) == reinterpret_cast<uintptr_t>(&xdr_string);
}
inline bool xdr_is_opaque_routine(XdrProc own) {
    return reinterpret_cast<uintptr_t>(own) == reinterpret_cast<uintptr_t>(&xdr_opaque);
}

// Fewest stream bytes one decode by the routine reads before it can
// succeed: 8 for the library's xdr_double, 4 for every other routine, the
// caller's own included (no XDR item is shorter than one 4-byte unit).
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
