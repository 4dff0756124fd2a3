// Argument and result records of the simulated probe's demo objects, with
// their XDR routines, for tests that call them through the library.
#ifndef QLX_TESTS_SUPPORT_PROBE_OBJECTS_H
#define QLX_TESTS_SUPPORT_PROBE_OBJECTS_H

#include <cstdint>

#include "qlx4xx_varp.h"
#include "support/wire_bytes.h"

namespace qlx_test {

// Two u32 arguments (the arithmetic object's operands).
struct Pair {
    uint32_t a;
    uint32_t b;
};
inline int32_t QLX_CALL xdr_pair(XdrStream* x, void* o) {
    Pair* p = static_cast<Pair*>(o);
    return xdr_u_int(x, &p->a) && xdr_u_int(x, &p->b);
}

// Arguments of the probe's caller object: the host object and method it
// is to call, whether to wait for the host's answer, the argument bytes.
struct CallerArgs {
    uint32_t object;
    uint32_t method;
    uint32_t await;
    uint32_t length;
    uint8_t* bytes;
};
inline int32_t QLX_CALL xdr_caller_args(XdrStream* x, void* o) {
    CallerArgs* a = static_cast<CallerArgs*>(o);
    return xdr_u_int(x, &a->object) && xdr_u_int(x, &a->method) && xdr_u_int(x, &a->await) &&
           xdr_bytes(x, &a->bytes, &a->length, 0xFFFFFFFFu);
}

// Its answer: the status of the host's reply and the reply's result bytes.
struct CallerResult {
    uint32_t status;
    uint32_t length;
    uint8_t* bytes;
};
inline int32_t QLX_CALL xdr_caller_result(XdrStream* x, void* o) {
    CallerResult* r = static_cast<CallerResult*>(o);
    return xdr_u_int(x, &r->status) && xdr_bytes(x, &r->bytes, &r->length, 0xFFFFFFFFu);
}

// The probe's caller object asked to call host object `object`'s `method`
// with `argument` and to wait for the host's answer: call is clnt_call's
// status of that request, status and result what the host's reply carried.
struct HostCallOutcome {
    uint32_t call = 0;
    uint32_t status = 0;
    Bytes result;
};
inline HostCallOutcome probe_calls_host(EmuConnection caller, uint32_t object, uint32_t method,
                                        Bytes argument = {}) {
    CallerArgs a = {object, method, 1, static_cast<uint32_t>(argument.size()),
                    argument.empty() ? nullptr : argument.data()};
    CallerResult r = {};
    HostCallOutcome outcome;
    outcome.call = clnt_call(&caller, 0, xdr_caller_args, &a, xdr_caller_result, &r, 25);
    outcome.status = r.status;
    if (r.bytes) outcome.result = Bytes(r.bytes, r.bytes + r.length);
    clnt_freeresult(xdr_caller_result, &r);
    return outcome;
}

}  // namespace qlx_test

#endif
