// Object references inside arguments and results.
#include "qlx4xx_varp.h"
#include "rpc/xdr_word.h"

extern "C" QLX_API int32_t QLX_CALL xdr_HandleVarp(XdrStream* xdrs, void* object) {
    EmuConnection* record = static_cast<EmuConnection*>(object);
    if (!record) return 0;
    // Read as a plain word: a caller's stream may hold any value there.
    switch (QZ_VRN::xdr_op(xdrs)) {
        case XDR_OP_ENCODE: {
            uint32_t word =
                static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(record->id)));
            return xdrmem_putlong(xdrs, &word);
        }
        case XDR_OP_DECODE: {
            // The reference is an object on the connection the message came
            // over, so the decoded record is at once usable for calls.
            const EmuConnection* origin = static_cast<const EmuConnection*>(xdrs->user_data);
            if (!origin) return 0;
            *record = *origin;
            record->id = 0xFFFF;
            uint32_t word = 0;
            if (!xdrmem_getlong(xdrs, &word)) return 0;
            record->id = static_cast<uint16_t>(word);
            return 1;
        }
        case XDR_OP_FREE:
            return 1;
    }
    return 0;
}
