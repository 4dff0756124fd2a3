// Client stubs of the probe's connection service (object 0). Methods that
// answer give the reply's own status, or 2 when the call itself failed.
#include "rpc/clnt_internal.h"
#include "rpc/varpconnection_records.h"

namespace QZ_VRN {

namespace {

// Each stub packs its arguments into a record, pairs a method number with the matching XDR
// routines and goes through call() to clnt_call. Stubs that return a status copy the answer out
// only after RPC_OK, so a failed call leaves the caller's variable untouched. The notify stubs
// pass no decoder and return clnt_call's own code.
const int32_t STUB_CALL_FAILED = 2;

uint32_t call(EmuConnection* c, uint32_t method, XdrProc encode, void* args, XdrProc decode,
              void* result) {
    return clnt_call(c, method, encode, args, decode, result, VARPCONNECTION_TIMEOUT);
}

}  // namespace

int32_t varpconnection_query_u16(EmuConnection* c, uint16_t* value) {
    VarpStatusU16 r = {};
    if (call(c, 0, xdr_void, nullptr, xdr_varp_status_u16, &r) != RPC_OK) return STUB_CALL_FAILED;
    // Stored whatever the status says, so the status decides whether the value means anything; a
    // null pointer skips the store.
    if (value) *value = r.value;
    return r.status;
}

int32_t varpconnection_notify_u16(EmuConnection* c, uint16_t value) {
    VarpArgsU16 args = {value};
    return static_cast<int32_t>(call(c, 1, xdr_varp_args_u16, &args, nullptr, nullptr));
}

int32_t varpconnection_lookup_object(EmuConnection* c, uint16_t* object_id, const char* name,
                                     uint32_t tag) {
    // Encoding only reads the string.
    VarpArgsNameTag args = {const_cast<char*>(name), tag};
    VarpStatusU16 r = {};
    if (call(c, 2, xdr_varp_args_name_tag, &args, xdr_varp_status_u16, &r) != RPC_OK)
        return STUB_CALL_FAILED;
    if (object_id) *object_id = r.value;
    return r.status;
}

int32_t varpconnection_query_text_u32(EmuConnection* c, uint32_t* value, const char* text,
                                      uint32_t first, uint32_t second) {
    VarpArgsText2 args = {const_cast<char*>(text), first, second};
    VarpStatusU32 r = {};
    if (call(c, 3, xdr_varp_args_text2, &args, xdr_varp_status_u32, &r) != RPC_OK)
        return STUB_CALL_FAILED;
    if (value) *value = r.value;
    return r.status;
}

// A length above 1024, or null bytes with a non-zero length, makes the encoder return 0.
int32_t varpconnection_notify_block(EmuConnection* c, uint32_t length, const uint8_t* bytes,
                                    uint32_t value) {
    VarpArgsBlock args = {length, const_cast<uint8_t*>(bytes), value};
    return static_cast<int32_t>(call(c, 4, xdr_varp_args_block, &args, nullptr, nullptr));
}

int32_t varpconnection_notify_three_words(EmuConnection* c, uint32_t first, uint32_t second,
                                          uint32_t third) {
    VarpArgs3 args = {first, second, third};
    return static_cast<int32_t>(call(c, 5, xdr_varp_args_3, &args, nullptr, nullptr));
}

VarpByteBlock varpconnection_fetch_block(EmuConnection* c, uint32_t first, uint32_t second) {
    VarpArgs2 args = {first, second};
    // Data must start null, or xdr_bytes would write into it instead of allocating.
    VarpByteBlock block = {0, nullptr};
    if (call(c, 6, xdr_varp_args_2, &args, xdr_varp_byte_block, &block) != RPC_OK) {
        // A decode that failed half way may have allocated the data.
        clnt_freeresult(xdr_varp_byte_block, &block);
        // Freeing through xdr_bytes leaves length alone. A reply claiming 2000 bytes is refused
        // with 2000 already stored, so without this reset the caller would get that length beside
        // a null pointer.
        block.length = 0;
        block.data = nullptr;
    }
    // On success the caller owns data. A failed call and an empty block look the same: length 0
    // and null.
    return block;
}

int32_t varpconnection_notify_word(EmuConnection* c, uint32_t value) {
    VarpArgs1 args = {value};
    return static_cast<int32_t>(call(c, 7, xdr_varp_args_1, &args, nullptr, nullptr));
}

// Shares VarpArgs2 with method 6, so changing that record alters both calls.
int32_t varpconnection_notify_two_words(EmuConnection* c, uint32_t first, uint32_t second) {
    VarpArgs2 args = {first, second};
    return static_cast<int32_t>(call(c, 8, xdr_varp_args_2, &args, nullptr, nullptr));
}

}  // namespace QZ_VRN
