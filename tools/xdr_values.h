// XDR routines over a list of typed values, built from the library's own
// exported xdr_* routines: one routine serves encode, decode and free,
// switched on the stream's operation, like the library's.
#ifndef QLX_CONSOLE_XDR_VALUES_H
#define QLX_CONSOLE_XDR_VALUES_H

#include <vector>

#include "qlx4xx_varp.h"
#include "typed_values.h"

namespace qlx_console {

struct ValueList {
    std::vector<Value> values;
    // Decoding with keep_rest also keeps what follows the values in the
    // stream: its length, and its first MAX_DECODED_BYTES bytes.
    bool keep_rest = false;
    uint32_t rest_length = 0;
    std::vector<uint8_t> rest;
};

// object: a ValueList*. Encodes, decodes into the kinds already set, or
// frees what decoding allocated.
int32_t QLX_CALL xdr_value_list(XdrStream* xdrs, void* object);

// Copies what the free pass would release into the encoding-side fields, so
// the list can be described after clnt_freeresult.
void keep_decoded(ValueList& list);

}  // namespace qlx_console

#endif
