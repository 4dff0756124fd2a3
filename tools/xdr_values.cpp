/*
 * Walks a list of typed values in order and hands each to the library's XDR routine for its kind,
 * so a single callback can encode, decode or free the list. Scalars use one field in both
 * directions, while strings and byte arrays encode from their containers but decode into separate
 * pointers. A later pass with XDR_OP_FREE releases those buffers, so keep_decoded has to run
 * between decoding and that pass.
 */
#include "xdr_values.h"

#include <cstring>

#include "library_api.h"

namespace qlx_console {

namespace {

int32_t run_one(XdrStream* xdrs, Value& value) {
    LibraryApi& api = library();
    switch (value.kind) {
    case ValueKind::U32: return api.xdr_u_int(xdrs, &value.u32);
    case ValueKind::I32: return api.xdr_int(xdrs, &value.i32);
    case ValueKind::U16: return api.xdr_u_short(xdrs, &value.u16);
    case ValueKind::I16: return api.xdr_short(xdrs, &value.i16);
    case ValueKind::U8: return api.xdr_u_char(xdrs, &value.u8);
    case ValueKind::I8: return api.xdr_char(xdrs, &value.i8);
    case ValueKind::Bool: return api.xdr_bool(xdrs, &value.boolean);
    case ValueKind::F32: return api.xdr_float(xdrs, &value.f32);
    case ValueKind::F64: return api.xdr_double(xdrs, &value.f64);
    case ValueKind::Str:
        if (xdrs->op == XDR_OP_ENCODE) {
            // xdr_string only reads through the pointer when encoding.
            char* text = &value.text[0];
            return api.xdr_string(xdrs, &text, 0xFFFFFFFFu);
        }
        // Decode and free share this call: the free pass needs the very pointer that decoding
        // filled in.
        return api.xdr_string(xdrs, &value.decoded_text, MAX_DECODED_BYTES);
    case ValueKind::Bytes:
        if (xdrs->op == XDR_OP_ENCODE) {
            uint8_t* data = value.bytes.empty() ? nullptr : value.bytes.data();
            uint32_t length = static_cast<uint32_t>(value.bytes.size());
            return api.xdr_bytes(xdrs, &data, &length, MAX_DECODED_BYTES);
        }
        return api.xdr_bytes(xdrs, &value.decoded_bytes, &value.decoded_length,
                             MAX_DECODED_BYTES);
    }
    // A kind outside the switch counts as a failure, which ends an encode or decode.
    return 0;
}

}  // namespace

int32_t QLX_CALL xdr_value_list(XdrStream* xdrs, void* object) {
    if (xdrs == nullptr || object == nullptr) return 0;
    ValueList* list = static_cast<ValueList*>(object);
    int32_t all = 1;
    for (Value& value : list->values) {
        if (!run_one(xdrs, value)) {
            // The free pass goes over every value; the others stop at the
            // first failure.
            if (xdrs->op != XDR_OP_FREE) return 0;
            all = 0;
        }
    }
    // The tail is copied only after every value decoded, since a failure leaves the cursor at no
    // known boundary. The cursor itself is not advanced.
    if (all && list->keep_rest && xdrs->op == XDR_OP_DECODE && xdrs->remaining > 0 &&
        xdrs->cursor != nullptr) {
        list->rest_length = static_cast<uint32_t>(xdrs->remaining);
        // rest_length keeps the full count even when rest is cut at the cap, so the two can
        // differ.
        uint32_t kept = list->rest_length < MAX_DECODED_BYTES ? list->rest_length : MAX_DECODED_BYTES;
        list->rest.assign(xdrs->cursor, xdrs->cursor + kept);
    }
    return all;
}

void keep_decoded(ValueList& list) {
    for (Value& value : list.values) {
        if (value.kind == ValueKind::Str && value.decoded_text != nullptr) {
            // The scan for the terminator is bounded by the same limit decoding used.
            value.text.assign(value.decoded_text, strnlen(value.decoded_text, MAX_DECODED_BYTES));
        } else if (value.kind == ValueKind::Bytes && value.decoded_bytes != nullptr) {
            value.bytes.assign(value.decoded_bytes, value.decoded_bytes + value.decoded_length);
        }
    }
}

}  // namespace qlx_console
