// Strings: a size word without the terminating zero, then the characters as
// opaque data.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qlx4xx_varp.h"
#include "rpc/xdr_composite.h"
#include "rpc/xdr_word.h"

using namespace QZ_VRN;

namespace {

// Both exports' body, inline in each: xdr_wrapstring runs once per element
// of a string array, where a call more is a good part of the cost.
inline int32_t move_string(XdrStream* xdrs, char** string, uint32_t maximum) {
    const uint32_t op = xdr_op(xdrs);
    char* text = *string;
    if (op == XDR_OP_FREE && text == nullptr) return 1;

    uint32_t size = 0;
    if ((op == XDR_OP_ENCODE || op == XDR_OP_FREE) && text != nullptr) {
        const size_t length = std::strlen(text);
        size = uint32_t(length);
        if (size != length) return 0;  // no size word can say it
    }
    switch (op) {
    case XDR_OP_ENCODE:
        if (!xdr_put_word(xdrs, size)) return 0;
        break;
    case XDR_OP_DECODE:
        if (!xdr_get_word(xdrs, &size)) return 0;
        break;
    case XDR_OP_FREE:
        break;
    default:
        return 0;
    }
    if (size > maximum) return 0;

    switch (op) {
    case XDR_OP_ENCODE:
        return xdr_move_opaque(xdrs, op, text, size);
    case XDR_OP_DECODE:
        // The firmware's marker of "no string": nothing follows it.
        if (size == 0xFFFFFFFFu) return 1;
        // A size the stream cannot hold fails as the byte transfer would, but
        // before anything is allocated or the terminator is written into a
        // caller's buffer that was sized for a well-formed string.
        if (!xdr_fits(xdrs, size)) {
            xdrs->remaining = xdr_lowered(xdrs->remaining, size);
            return 0;
        }
        if (text == nullptr) {
            text = static_cast<char*>(std::malloc(size_t(size) + 1));
            if (text == nullptr) {
                xdr_report_out_of_memory("xdr_string: out of memory\n");
                return 0;
            }
            *string = text;
        }
        text[size] = '\0';
        return xdr_move_opaque(xdrs, op, text, size);
    default:
        std::free(text);
        *string = nullptr;
        return 1;
    }
}

}  // namespace

extern "C" QLX_API int32_t QLX_CALL xdr_string(XdrStream* xdrs, char** string, uint32_t maximum) {
    return move_string(xdrs, string, maximum);
}

extern "C" QLX_API int32_t QLX_CALL xdr_wrapstring(XdrStream* xdrs, void* object) {
    return move_string(xdrs, static_cast<char**>(object), 0xFFFFFFFFu) ? 1 : 0;
}
