// Counts the heap allocations the library makes over many round trips:
// calls sent and answered, incoming calls served while waiting, replies to
// port 0. The send and receive paths allocate nothing; only decoding a
// result that holds a string does. operator new is replaced for the whole
// executable, and malloc, calloc and realloc are wrapped at link time for
// the code linked in statically (QLX_WRAP_MALLOC), which is where the
// library's layers are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "rpc/svc_internal.h"
#include "support/log_files.h"
#include "support/scripted_connection.h"
#include "support/scratch_directory.h"

namespace {

bool counting = false;
unsigned long allocations = 0;

void note_allocation() {
    if (counting && !qlx_test::inside_test_double()) ++allocations;
}

}  // namespace

void* operator new(std::size_t size) {
    note_allocation();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    note_allocation();
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept {
    return operator new(size, t);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

#if defined(QLX_WRAP_MALLOC)
extern "C" {
void* __real_malloc(size_t);
void* __real_calloc(size_t, size_t);
void* __real_realloc(void*, size_t);
void* __wrap_malloc(size_t size) {
    note_allocation();
    return __real_malloc(size);
}
void* __wrap_calloc(size_t n, size_t size) {
    note_allocation();
    return __real_calloc(n, size);
}
void* __wrap_realloc(void* p, size_t size) {
    note_allocation();
    return __real_realloc(p, size);
}
}
#endif

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

const uint16_t PROBE_PORT = 0x0E00;
uint32_t doubled;

void* QLX_CALL double_it(EmuConnection*, void* args) {
    doubled = *static_cast<uint32_t*>(args) * 2;
    return &doubled;
}
int32_t QLX_CALL xdr_u_int_arg(XdrStream* x, void* o) { return xdr_u_int(x, o); }

QLX_PROCEDURE_TABLE(1) doubler = {1, {{double_it, xdr_u_int_arg, 4, xdr_u_int, 4}}};

// Every call of the host is answered; every other one first has the probe
// call host object 1 with a reply to port 0x0E00 and one to port 0.
void script_probe(ScriptedService& s, const Bytes& results) {
    s.connection.on_send = [results](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type != 0 || m.bytes[7] != 1) return;  // the host's own calls only
        uint16_t sequence = static_cast<uint16_t>(m.bytes[10] | (m.bytes[11] << 8));
        if (sequence % 2) {
            c.queue(0x51, cat({call_header(1, 0, PROBE_PORT, sequence), be32(sequence)}));
            c.queue(0x51, cat({call_header(1, 0, 0, sequence), be32(1)}));
        }
        c.queue(0x51, cat({reply_header(0, sequence), results}));
    };
}

unsigned long count_round_trips(ScriptedService& s, int calls, XdrProc decode, void* result) {
    uint32_t argument = 7;
    allocations = 0;
    counting = true;
    for (int i = 0; i < calls; ++i) {
        if (clnt_call(&s.record, 0, xdr_u_int, &argument, decode, result, 25) != 0) {
            counting = false;
            ADD_FAILURE() << "call " << i << " failed";
            return allocations;
        }
        if (decode == xdr_wrapstring) {
            counting = false;
            clnt_freeresult(xdr_wrapstring, result);
            counting = true;
        }
    }
    counting = false;
    return allocations;
}

}  // namespace

TEST(Allocation, RoundTripsAndServedCallsAllocateNothing) {
    ScriptedService s;
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&doubler), "doubler", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    script_probe(s, be32(99));
    uint32_t result = 0;
    EXPECT_EQ(0ul, count_round_trips(s, 2000, xdr_u_int, &result));
    EXPECT_EQ(99u, result);
    // 1000 served calls answered twice each (probe port and port 0).
    EXPECT_EQ(2000u + 2000u, s.connection.sent.size());
}

TEST(Allocation, FilteredTraceLinesCostNoAllocation) {
    ScratchDirectory dir;
    enable_log(dir.path(), "1");  // error records only
    ScriptedService s;
    script_probe(s, be32(5));
    uint32_t result = 0;
    EXPECT_EQ(0ul, count_round_trips(s, 500, xdr_u_int, &result));
}

TEST(Allocation, OnlyResultDecodingAllocates) {
    ScriptedService s;
    script_probe(s, xdr_text("result text"));
    char* text = nullptr;
    unsigned long counted = count_round_trips(s, 100, xdr_wrapstring, &text);
#if defined(QLX_WRAP_MALLOC)
    EXPECT_EQ(100ul, counted);  // one string per call, nothing else
#else
    EXPECT_EQ(0ul, counted);  // the string's malloc is not seen without the wrap
#endif
}
