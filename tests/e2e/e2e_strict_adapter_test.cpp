// A whole session through an adapter that writes every out value it is
// given without checking the pointer (fake_strict_io, which passes each
// call on to the simulated probe): connect with the handshake and the
// version gate, a lookup, calls, a call the probe makes back to the host,
// the data channel and disconnect. A null out-pointer anywhere would crash.
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"
#include "support/probe_objects.h"

using namespace e2e;
using qlx_test::HostCallOutcome;
using qlx_test::probe_calls_host;

namespace {

uint32_t doubled;
void* QLX_CALL double_it(EmuConnection*, void* args) {
    doubled = 2 * *static_cast<uint32_t*>(args);
    return &doubled;
}
int32_t QLX_CALL xdr_word(XdrStream* x, void* o) { return xdr_u_int(x, o); }
QLX_PROCEDURE_TABLE(1) doubler = {1, {{double_it, xdr_word, 4, xdr_u_int, 4}}};

class StrictAdapter : public E2eTest {};

}  // namespace

TEST_F(StrictAdapter, AWholeSessionRuns) {
    Sim sim;
    EmuConnection c = {};
    StdoutCapture capture;
    ASSERT_EQ(0, EMU_connect_named_ex("\\\\.\\FAKE_STRICT1", "fake_strict.out", &c));
    EXPECT_TRUE(module_loaded(std::string("fake_strict") + adapter_suffix()));
    const qsim_connection_info info = sim.newest();
    EXPECT_EQ(1, info.handshakes);
    EXPECT_EQ(info.local_id & 0xFFFF, c.pid);

    char version[128];
    EXPECT_EQ(0, EMU_get_property("firmware_version", version, &c));
    EXPECT_STREQ(info.version, version);

    EmuConnection echo = EMU_load_interface("echo", &c, 0);
    ASSERT_EQ(2, echo.id);
    uint32_t word = 5, back = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25));
    EXPECT_EQ(5u, back);

    // The probe calls a host object back; the reply goes out through the
    // same send path.
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&doubler), "doubler", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection local = EMU_local_interface("doubler", &c);
    EmuConnection caller = EMU_load_interface("caller", &c, 0);
    ASSERT_EQ(4, caller.id);
    HostCallOutcome answer = probe_calls_host(caller, local.id, 0, be32(21));
    ASSERT_EQ(0u, answer.call);
    EXPECT_EQ(0u, answer.status);
    EXPECT_TRUE(same_bytes(be32(42), answer.result));

    EXPECT_EQ(1, vexa_flow_control(c.handle, 0, 1));
    EXPECT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello"));
    EXPECT_EQ(1u, sim.newest().queued);  // the echo of the data
    vexa_reset(c.handle, 0);
    EXPECT_EQ(0u, sim.newest().queued);

    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_EQ(0u, sim.connection_count());
    EXPECT_EQ("", capture.text());
}
