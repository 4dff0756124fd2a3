// The rule for running element routines: xdr_string and xdr_opaque take a
// third argument, so they are recognised by address and called with their
// own type and an unlimited maximum; no routine is ever called through a
// function type that is not its own.
#include <cstdio>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"

namespace QZ_VRN {

XdrElementRoutine::XdrElementRoutine(XdrProc routine)
    : routine_(xdr_own_routine(routine)),
      kind_(xdr_is_string_routine(routine_)   ? Kind::string
            : xdr_is_opaque_routine(routine_) ? Kind::opaque
                                              : Kind::plain) {}

int32_t XdrElementRoutine::operator()(XdrStream* xdrs, void* object) const {
    switch (kind_) {
    case Kind::string:
        return xdr_string(xdrs, static_cast<char**>(object), 0xFFFFFFFFu);
    case Kind::opaque:
        return xdr_opaque(xdrs, object, 0xFFFFFFFFu);
    case Kind::plain:
        break;
    }
    return routine_(xdrs, object);
}

void xdr_report_out_of_memory(const char* line) { std::fputs(line, stderr); }

}  // namespace QZ_VRN

extern "C" QLX_API int32_t QLX_CALL call_indirect_xdr_func(XdrProc routine, XdrStream* xdrs,
                                                           void* object) {
    return QZ_VRN::XdrElementRoutine(routine)(xdrs, object);
}
