// The library through the network adapter, the probe server and the
// simulated probe: the whole session a host makes, with exact results.
#include <cstring>
#include <string>

#include "remote/remote_fixture.h"
#include "support/probe_objects.h"

using namespace remote_test;
using e2e::Bytes;
using e2e::same_bytes;

namespace {

// Each test begins with connection_ open, and TearDown expects its disconnect to return 3. A test
// that disconnects by itself must therefore connect again before it ends.
class RemoteSession : public RemoteTest {
protected:
    // With a shared server, server_ may be null, so the tests that look at the server's log check
    // it first.
    bool uses_shared_server() const override { return true; }
    void SetUp() override {
        RemoteTest::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so without this check the
        // connect would still be tried.
        if (HasFatalFailure()) return;
        ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &connection_));
    }
    void TearDown() override { EXPECT_EQ(3, EMU_disconnect(&connection_)); }

    EmuConnection interface(const char* name) { return EMU_load_interface(name, &connection_, 0); }

    EmuConnection connection_ = {};
};

// Gives xdr_u_int the untyped signature that the procedure table takes.
int32_t QLX_CALL xdr_word(XdrStream* x, void* o) { return xdr_u_int(x, o); }
void* QLX_CALL square(EmuConnection*, void* args) {
    // The caller reads the result through the returned pointer after the handler is done, so it
    // cannot be a local. The next call overwrites it.
    static uint32_t result;
    const uint32_t v = *static_cast<uint32_t*>(args);
    result = v * v;
    return &result;
}
// One procedure, number 0, that takes a 4-byte word and returns one.
QLX_PROCEDURE_TABLE(1) squarer = {1, {{square, xdr_word, 4, xdr_u_int, 4}}};

struct Block {
    uint32_t length;
    uint8_t* bytes;
};
// On decoding into a null bytes pointer, xdr_bytes allocates the memory, and clnt_freeresult
// releases it through this same function. The last argument is the largest length accepted, here
// the whole 32-bit range.
int32_t QLX_CALL xdr_block(XdrStream* x, void* o) {
    Block* b = static_cast<Block*>(o);
    return xdr_bytes(x, &b->bytes, &b->length, 0xFFFFFFFFu);
}

// XDR words are big-endian whatever the host: 12 becomes 00 00 00 0c.
Bytes be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

}  // namespace

TEST_F(RemoteSession, ConnectLoadsTheUploadedImageAndPassesTheVersionGate) {
    char version[128] = "";
    EXPECT_EQ(0, EMU_get_property("firmware_version", version, &connection_));
    EXPECT_STREQ("QLX770 firmware 1.0.0.6", version);
    if (server_) {
        const std::string image = qlx_test::read_binary(e2e::in_bin("qlxnet.bin"));
        EXPECT_TRUE(server_->wait_for_log("loaded an image of " + std::to_string(image.size()) +
                                          " bytes: result 0"))
            << server_->log();
    }
}

TEST_F(RemoteSession, InterfacesAreFoundByName) {
    const struct {
        const char* name;
        uint16_t id;
    } rows[] = {{"kelpo", 1}, {"echo", 2}, {"arith", 3}, {"caller", 4}, {"nosuch", 0xFFFF}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        e2e::StdoutCapture capture;
        EXPECT_EQ(row.id, interface(row.name).id);
    }
}

TEST_F(RemoteSession, CallsGiveEveryResultShape) {
    EmuConnection echo = interface("echo");
    EmuConnection arith = interface("arith");
    ASSERT_EQ(2, echo.id);

    // answer starts at a value other than the one expected, so a call that wrote no result would
    // show.
    uint32_t word = 0xDEADBEEF, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &answer, 25));
    EXPECT_EQ(0xDEADBEEFu, answer);

    char text[] = "hello, probe";
    char* in_text = text;
    // Null asks the XDR decoder to allocate the string, which is why it is freed below.
    char* out_text = nullptr;
    EXPECT_EQ(0u, clnt_call(&echo, 1, xdr_wrapstring, &in_text, xdr_wrapstring, &out_text, 25));
    EXPECT_STREQ("hello, probe", out_text);
    clnt_freeresult(xdr_wrapstring, &out_text);

    // Near the largest message: the call and its echo each fill one frame.
    Bytes payload(65000);
    // The bytes run 7, 38, 69 and so on. As 31 is odd, all 256 values come up before the pattern
    // repeats, so lost or shifted data shows unless the shift is a multiple of 256.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31 + 7);
    Block in_block = {static_cast<uint32_t>(payload.size()), payload.data()};
    Block out_block = {};
    EXPECT_EQ(0u, clnt_call(&echo, 2, xdr_block, &in_block, xdr_block, &out_block, 25));
    EXPECT_TRUE(same_bytes(payload, Bytes(out_block.bytes, out_block.bytes + out_block.length)));
    clnt_freeresult(xdr_block, &out_block);

    qlx_test::Pair pair = {40, 2};
    uint32_t sum = 0;
    // Procedure 0 adds, 40 + 2, and procedure 2 further down multiplies, 6 * 7.
    EXPECT_EQ(0u, clnt_call(&arith, 0, qlx_test::xdr_pair, &pair, xdr_u_int, &sum, 25));
    EXPECT_EQ(42u, sum);
    pair = {6, 7};
    EXPECT_EQ(0u, clnt_call(&arith, 2, qlx_test::xdr_pair, &pair, xdr_u_int, &sum, 25));
    EXPECT_EQ(42u, sum);
    // The probe's own failure status comes back as it is.
    pair = {1, 0};
    int32_t quotient = 0;
    // Procedure 1 divides, and 1 / 0 makes it fail: the status is 4 and quotient is not looked at.
    EXPECT_EQ(4u, clnt_call(&arith, 1, qlx_test::xdr_pair, &pair, xdr_int, &quotient, 25));
}

TEST_F(RemoteSession, TheProbeCallsAHostObjectBack) {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&squarer), "squarer", 0};
    // The service has to be registered before its name can be looked up for the id that the probe
    // will call.
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection local = EMU_local_interface("squarer", &connection_);
    ASSERT_NE(0xFFFF, local.id);
    EmuConnection caller = interface("caller");
    ASSERT_EQ(4, caller.id);
    // The calls nest: while the host waits for its own call to caller, the probe calls procedure 0
    // of squarer, and the host has to serve that within the wait. 12 goes out and 144 comes back,
    // as 00 00 00 90.
    qlx_test::HostCallOutcome squared = qlx_test::probe_calls_host(caller, local.id, 0, be32(12));
    ASSERT_EQ(0u, squared.call);
    EXPECT_EQ(0u, squared.status);
    EXPECT_TRUE(same_bytes(be32(144), squared.result));
}

TEST_F(RemoteSession, ChannelDataFlowAndReset) {
    EXPECT_EQ(1, vexa_flow_control(connection_.handle, 0, 1));
    Bytes payload(60 * 1024);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    // Nothing is read between the sends, so the echo of up to 4 * 61440 = 245760 bytes is still to
    // be dealt with when the reset comes.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(1, vexa_send_data(connection_.handle, 0, 0x11, 2, 3,
                                    static_cast<int32_t>(payload.size()), payload.data()));
    // The reset drains what the probe echoed; calls go on in step after it.
    vexa_reset(connection_.handle, 0);
    EmuConnection echo = interface("echo");
    uint32_t word = 77, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &answer, 25));
    EXPECT_EQ(77u, answer);
    EXPECT_EQ(1, vexa_flow_control(connection_.handle, 0, 0));
}

TEST_F(RemoteSession, DisconnectAndConnectAgain) {
    EXPECT_EQ(3, EMU_disconnect(&connection_));
    // Cleared so that nothing of the old connection is carried into the new one. TearDown needs
    // the new one as well.
    connection_ = {};
    ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &connection_));
    EmuConnection echo = interface("echo");
    uint32_t word = 5, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &answer, 25));
    EXPECT_EQ(5u, answer);
    if (server_) {
        EXPECT_TRUE(server_->wait_for_log("probe free, waiting for a client")) << server_->log();
    }
}
