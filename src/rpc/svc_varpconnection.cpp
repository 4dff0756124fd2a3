// The host's own connection service, object 0 "varpconnection": each method
// puts the same call to the caller's reply port and passes the answer back.
#include "rpc/clnt_internal.h"
#include "rpc/svc_internal.h"
#include "rpc/varpconnection_records.h"

namespace QZ_VRN {

namespace {

// The answers of the methods that answer, overwritten by the next call of
// the same method.
VarpStatusU16 query_u16_answer;
VarpStatusU16 lookup_object_answer;
VarpStatusU32 query_text_u32_answer;
VarpByteBlock fetch_block_answer;

// Methods without a reply hand back the stub's status, which nothing reads.
void* status_as_result(int32_t status) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(status));
}

void* QLX_CALL forward_query_u16(EmuConnection* caller, void*) {
    VarpStatusU16& answer = query_u16_answer;
    answer = VarpStatusU16{};
    answer.status = static_cast<int16_t>(varpconnection_query_u16(caller, &answer.value));
    return &answer;
}

void* QLX_CALL forward_notify_u16(EmuConnection* caller, void* args) {
    const VarpArgsU16* fields = static_cast<VarpArgsU16*>(args);
    return status_as_result(varpconnection_notify_u16(caller, fields->value));
}

void* QLX_CALL forward_lookup_object(EmuConnection* caller, void* args) {
    const VarpArgsNameTag* fields = static_cast<VarpArgsNameTag*>(args);
    VarpStatusU16& answer = lookup_object_answer;
    answer = VarpStatusU16{};
    answer.status = static_cast<int16_t>(
        varpconnection_lookup_object(caller, &answer.value, fields->name, fields->tag));
    return &answer;
}

void* QLX_CALL forward_query_text_u32(EmuConnection* caller, void* args) {
    const VarpArgsText2* fields = static_cast<VarpArgsText2*>(args);
    VarpStatusU32& answer = query_text_u32_answer;
    answer = VarpStatusU32{};
    answer.status = static_cast<int16_t>(varpconnection_query_text_u32(
        caller, &answer.value, fields->text, fields->first, fields->second));
    return &answer;
}

void* QLX_CALL forward_notify_block(EmuConnection* caller, void* args) {
    const VarpArgsBlock* fields = static_cast<VarpArgsBlock*>(args);
    return status_as_result(
        varpconnection_notify_block(caller, fields->length, fields->data, fields->value));
}

void* QLX_CALL forward_notify_three_words(EmuConnection* caller, void* args) {
    const VarpArgs3* fields = static_cast<VarpArgs3*>(args);
    return status_as_result(varpconnection_notify_three_words(caller, fields->first,
                                                              fields->second, fields->third));
}

void* QLX_CALL forward_fetch_block(EmuConnection* caller, void* args) {
    const VarpArgs2* fields = static_cast<VarpArgs2*>(args);
    // The block's data was allocated by decoding the probe's answer; the
    // previous one is released when it is replaced. Only after the call:
    // a method 6 served while this one waits leaves its own block here.
    VarpByteBlock block = varpconnection_fetch_block(caller, fields->first, fields->second);
    clnt_freeresult(xdr_varp_byte_block, &fetch_block_answer);
    fetch_block_answer = block;
    return &fetch_block_answer;
}

void* QLX_CALL forward_notify_word(EmuConnection* caller, void* args) {
    const VarpArgs1* fields = static_cast<VarpArgs1*>(args);
    return status_as_result(varpconnection_notify_word(caller, fields->value));
}

void* QLX_CALL forward_notify_two_words(EmuConnection* caller, void* args) {
    const VarpArgs2* fields = static_cast<VarpArgs2*>(args);
    return status_as_result(
        varpconnection_notify_two_words(caller, fields->first, fields->second));
}

// The methods by number, which is their place in the table.
QLX_PROCEDURE_TABLE(9) connection_service = {
    9,
    {
        /* 0 */ {forward_query_u16, nullptr, 0, xdr_varp_status_u16, sizeof(VarpStatusU16)},
        /* 1 */ {forward_notify_u16, xdr_varp_args_u16, sizeof(VarpArgsU16), nullptr, 0},
        /* 2 */ {forward_lookup_object, xdr_varp_args_name_tag, sizeof(VarpArgsNameTag),
                 xdr_varp_status_u16, sizeof(VarpStatusU16)},
        /* 3 */ {forward_query_text_u32, xdr_varp_args_text2, sizeof(VarpArgsText2),
                 xdr_varp_status_u32, sizeof(VarpStatusU32)},
        /* 4 */ {forward_notify_block, xdr_varp_args_block, sizeof(VarpArgsBlock), nullptr, 0},
        /* 5 */ {forward_notify_three_words, xdr_varp_args_3, sizeof(VarpArgs3), nullptr, 0},
        /* 6 */ {forward_fetch_block, xdr_varp_args_2, sizeof(VarpArgs2), xdr_varp_byte_block,
                 sizeof(VarpByteBlock)},
        /* 7 */ {forward_notify_word, xdr_varp_args_1, sizeof(VarpArgs1), nullptr, 0},
        /* 8 */ {forward_notify_two_words, xdr_varp_args_2, sizeof(VarpArgs2), nullptr, 0},
    },
};

}  // namespace

void svc_register_builtin() {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&connection_service),
                           "varpconnection", 0};
    svc_register(&d, 1);
}

}  // namespace QZ_VRN
