// Client stubs of the probe's connection service (object 0). Methods that
// answer give the reply's own status, or 2 when the call itself failed.
#include "rpc/clnt_internal.h"
#include "rpc/varpconnection_records.h"

namespace QZ_VRN {

namespace {

const int32_t STUB_CALL_FAILED = 2;

uint32_t call(EmuConnection* c, uint32_t method, XdrProc encode, void* args, XdrProc decode,
              void* result) {
    return clnt_call(c, method, encode, args, decode, result, VARPCONNECTION_TIMEOUT);
}

}  // namespace

int32_t varpconnection_proc_0(EmuConnection* c, uint16_t* value) {
    VarpStatusU16 r = {};
    if (call(c, 0, xdr_void, nullptr, xdr_varp_status_u16, &r) != RPC_OK) return STUB_CALL_FAILED;
    if (value) *value = r.value;
    return r.status;
}

int32_t varpconnection_proc_1(EmuConnection* c, uint16_t value) {
    VarpArgsU16 a = {value};
    return static_cast<int32_t>(call(c, 1, xdr_varp_args_u16, &a, nullptr, nullptr));
}

int32_t varpconnection_proc_2(EmuConnection* c, uint16_t* object_id, const char* name,
                              uint32_t tag) {
    // Encoding only reads the string.
    VarpArgsNameTag a = {const_cast<char*>(name), tag};
    VarpStatusU16 r = {};
    if (call(c, 2, xdr_varp_args_name_tag, &a, xdr_varp_status_u16, &r) != RPC_OK)
        return STUB_CALL_FAILED;
    if (object_id) *object_id = r.value;
    return r.status;
}

int32_t varpconnection_proc_3(EmuConnection* c, uint32_t* value, const char* text, uint32_t a,
                              uint32_t b) {
    VarpArgsText2 args = {const_cast<char*>(text), a, b};
    VarpStatusU32 r = {};
    if (call(c, 3, xdr_varp_args_text2, &args, xdr_varp_status_u32, &r) != RPC_OK)
        return STUB_CALL_FAILED;
    if (value) *value = r.value;
    return r.status;
}

int32_t varpconnection_proc_4(EmuConnection* c, uint32_t length, const uint8_t* bytes,
                              uint32_t value) {
    VarpArgsBlock a = {length, const_cast<uint8_t*>(bytes), value};
    return static_cast<int32_t>(call(c, 4, xdr_varp_args_block, &a, nullptr, nullptr));
}

int32_t varpconnection_proc_5(EmuConnection* c, uint32_t a, uint32_t b, uint32_t d) {
    VarpArgs3 args = {a, b, d};
    return static_cast<int32_t>(call(c, 5, xdr_varp_args_3, &args, nullptr, nullptr));
}

VarpByteBlock varpconnection_proc_6(EmuConnection* c, uint32_t a, uint32_t b) {
    VarpArgs2 args = {a, b};
    VarpByteBlock block = {0, nullptr};
    if (call(c, 6, xdr_varp_args_2, &args, xdr_varp_byte_block, &block) != RPC_OK) {
        // A decode that failed half way may have allocated the data.
        clnt_freeresult(xdr_varp_byte_block, &block);
        block.length = 0;
        block.data = nullptr;
    }
    return block;
}

int32_t varpconnection_proc_7(EmuConnection* c, uint32_t value) {
    VarpArgs1 args = {value};
    return static_cast<int32_t>(call(c, 7, xdr_varp_args_1, &args, nullptr, nullptr));
}

int32_t varpconnection_proc_8(EmuConnection* c, uint32_t a, uint32_t b) {
    VarpArgs2 args = {a, b};
    return static_cast<int32_t>(call(c, 8, xdr_varp_args_2, &args, nullptr, nullptr));
}

}  // namespace QZ_VRN
