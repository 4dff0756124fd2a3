// The host's own connection service, object 0 "varpconnection": each method
// puts the same call to the caller's reply port and passes the answer back.
#include "rpc/clnt_internal.h"
#include "rpc/svc_internal.h"
#include "rpc/varpconnection_records.h"

namespace QZ_VRN {

namespace {

// Result records of the answering methods, overwritten by the next call of
// the same method.
VarpStatusU16 result_0;
VarpStatusU16 result_2;
VarpStatusU32 result_3;
VarpByteBlock result_6;

// Methods without a reply hand back the stub's status, which nothing reads.
void* status_as_result(int32_t status) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(status));
}

void* QLX_CALL serve_0(EmuConnection* caller, void*) {
    result_0 = VarpStatusU16{};
    result_0.status = static_cast<int16_t>(varpconnection_proc_0(caller, &result_0.value));
    return &result_0;
}

void* QLX_CALL serve_1(EmuConnection* caller, void* args) {
    return status_as_result(varpconnection_proc_1(caller, static_cast<VarpArgsU16*>(args)->value));
}

void* QLX_CALL serve_2(EmuConnection* caller, void* args) {
    VarpArgsNameTag* a = static_cast<VarpArgsNameTag*>(args);
    result_2 = VarpStatusU16{};
    result_2.status =
        static_cast<int16_t>(varpconnection_proc_2(caller, &result_2.value, a->name, a->tag));
    return &result_2;
}

void* QLX_CALL serve_3(EmuConnection* caller, void* args) {
    VarpArgsText2* a = static_cast<VarpArgsText2*>(args);
    result_3 = VarpStatusU32{};
    result_3.status =
        static_cast<int16_t>(varpconnection_proc_3(caller, &result_3.value, a->text, a->a, a->b));
    return &result_3;
}

void* QLX_CALL serve_4(EmuConnection* caller, void* args) {
    VarpArgsBlock* a = static_cast<VarpArgsBlock*>(args);
    return status_as_result(varpconnection_proc_4(caller, a->length, a->data, a->value));
}

void* QLX_CALL serve_5(EmuConnection* caller, void* args) {
    VarpArgs3* a = static_cast<VarpArgs3*>(args);
    return status_as_result(varpconnection_proc_5(caller, a->a, a->b, a->c));
}

void* QLX_CALL serve_6(EmuConnection* caller, void* args) {
    VarpArgs2* a = static_cast<VarpArgs2*>(args);
    // The block's data was allocated by decoding the probe's answer; the
    // previous one is released when it is replaced. Only after the call:
    // a method 6 served while this one waits leaves its own block here.
    VarpByteBlock block = varpconnection_proc_6(caller, a->a, a->b);
    clnt_freeresult(xdr_varp_byte_block, &result_6);
    result_6 = block;
    return &result_6;
}

void* QLX_CALL serve_7(EmuConnection* caller, void* args) {
    return status_as_result(varpconnection_proc_7(caller, static_cast<VarpArgs1*>(args)->value));
}

void* QLX_CALL serve_8(EmuConnection* caller, void* args) {
    VarpArgs2* a = static_cast<VarpArgs2*>(args);
    return status_as_result(varpconnection_proc_8(caller, a->a, a->b));
}

QLX_PROCEDURE_TABLE(9) connection_service = {
    9,
    {
        {serve_0, nullptr, 0, xdr_varp_status_u16, sizeof(VarpStatusU16)},
        {serve_1, xdr_varp_args_u16, sizeof(VarpArgsU16), nullptr, 0},
        {serve_2, xdr_varp_args_name_tag, sizeof(VarpArgsNameTag), xdr_varp_status_u16,
         sizeof(VarpStatusU16)},
        {serve_3, xdr_varp_args_text2, sizeof(VarpArgsText2), xdr_varp_status_u32,
         sizeof(VarpStatusU32)},
        {serve_4, xdr_varp_args_block, sizeof(VarpArgsBlock), nullptr, 0},
        {serve_5, xdr_varp_args_3, sizeof(VarpArgs3), nullptr, 0},
        {serve_6, xdr_varp_args_2, sizeof(VarpArgs2), xdr_varp_byte_block, sizeof(VarpByteBlock)},
        {serve_7, xdr_varp_args_1, sizeof(VarpArgs1), nullptr, 0},
        {serve_8, xdr_varp_args_2, sizeof(VarpArgs2), nullptr, 0},
    },
};

}  // namespace

void svc_register_builtin() {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&connection_service),
                           "varpconnection", 0};
    svc_register(&d, 1);
}

}  // namespace QZ_VRN
