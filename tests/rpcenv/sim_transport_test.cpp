// The transport, the RPC client and the dispatcher end to end: the real
// adapter proxy loads the simulated probe, and the probe's own records give
// the exact bytes that went over the wire.
#include <gtest/gtest.h>

#include "rpc/clnt_internal.h"
#include "rpc/svc_internal.h"
#include "rpcenv/sim_service.h"
#include "support/log_files.h"
#include "support/probe_objects.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

const uint32_t PROBE_PORT = QSIM_DEFAULT_PROBE_PORT;
// Ids of objects on the probe's side: the lookups below find "echo" at 2 and "arith" at 3.
const uint16_t ECHO = 2;
const uint16_t ARITH = 3;
const uint16_t CALLER = 4;


// Lives outside the function because triple returns its address, and the result is encoded only
// after triple has returned. The next call overwrites it.
uint32_t tripled;
void* QLX_CALL triple(EmuConnection*, void* args) {
    tripled = *static_cast<uint32_t*>(args) * 3;
    return &tripled;
}
int32_t QLX_CALL xdr_word(XdrStream* x, void* o) { return xdr_u_int(x, o); }
// One procedure, method 0, taking a four-byte word and returning one. Any other method number is
// refused with status 2, as a test below shows with method 3.
QLX_PROCEDURE_TABLE(1) tripler = {1, {{triple, xdr_word, 4, xdr_u_int, 4}}};

// Googletest allows one capture at a time, so f must not capture standard output itself, nor call
// this function.
std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// One line on standard output: the I/O error with the adapter's own text.
::testing::AssertionResult one_report(const std::string& printed, const std::string& text) {
    const std::string head = "E_RPCENV_IO_ERROR(-6) No connection: ";
    // The prefix is compared first, so empty output fails there and back() is never reached on an
    // empty string. One newline, standing last, means exactly one line.
    if (printed.compare(0, head.size(), head) == 0 && count_of(printed, "\n") == 1 &&
        printed.back() == '\n' && count_of(printed, text) == 1)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "printed: \"" << printed << "\"";
}

// The record in the service has id 0, the connection service; this copy addresses another object
// over the same handle, so it must not be used after s is gone.
EmuConnection object(const SimService& s, uint16_t id) {
    EmuConnection c = s.record;
    c.id = id;
    return c;
}

}  // namespace

TEST(SimTransport, HandshakeGetsTheClientIdTheProbeAssigned) {
    // Declared before the service so that it is destroyed after it, and the log's directory
    // outlasts the handle.
    ScratchDirectory dir;
    enable_log(dir.path());
    SimService s;
    ASSERT_TRUE(s.connect());
    EXPECT_EQ(QSIM_CLIENT_ID_BASE, s.handle->client_id);
    EXPECT_EQ(1, s.info().handshakes);
    ASSERT_EQ(1u, qsim_sent_count());
    Wire w = sent_message(0);
    EXPECT_EQ(0u, w.type);
    EXPECT_EQ(0u, w.peer);
    // No client id stands before these four bytes, because the probe assigns it only in its answer
    // to them.
    EXPECT_TRUE(same_bytes({0xCC, 0xEC, 0xCC, 0xEC}, w.bytes));
    EXPECT_TRUE(in_order(log_text(), {"VARP_CLIENT_CONNECT message sent",
                                      "VARP_CLIENT_CONNECT response received [id=0x00c1d000]"}));
}

TEST(SimTransport, HandshakeAnswerOfFiveBytesLeavesTheClientId) {
    SimService s;
    // Installed after the constructor, which resets the simulator, and before connect(), whose
    // answer it changes.
    qsim_fault f = SimFault(QSIM_FAULT_HANDSHAKE_SIZE).value(5);
    ASSERT_GT(qsim_set_fault(&f), 0);
    EXPECT_FALSE(s.connect());
    EXPECT_EQ(0u, s.handle->client_id);
}

TEST(SimTransport, LookupAndCallsCarryExactBytesBothWays) {
    SimService s;
    ASSERT_TRUE(s.connect());
    uint16_t id = 0;
    ASSERT_EQ(0, varpconnection_lookup_object(&s.record, &id, "echo", 0));
    EXPECT_EQ(ECHO, id);
    // To port 0 the client id goes first, little-endian; then the call header for object 0, method
    // 2, sequence 0, and the arguments, big-endian.
    EXPECT_TRUE(same_bytes(cat({le32(QSIM_CLIENT_ID_BASE), call_header(0, 2, 0x51, 0),
                                xdr_text("echo"), be32(0)}),
                           sent_message(1).bytes));
    EXPECT_EQ(0u, sent_message(1).type);

    EmuConnection arith = object(s, ARITH);
    Pair p = {40, 2};
    uint32_t sum = 0;
    // 40 + 2 comes back as 42. This is the second call on the connection, so its header below
    // carries sequence 1; the handshake took no number.
    ASSERT_EQ(0u, clnt_call(&arith, 0, xdr_pair, &p, xdr_u_int, &sum, 25));
    EXPECT_EQ(42u, sum);
    Wire w = last_sent();
    EXPECT_EQ(s.handle->identity, w.peer);  // after the first receive: the handle's own value
    EXPECT_TRUE(same_bytes(cat({le32(QSIM_CLIENT_ID_BASE), call_header(ARITH, 0, 0x51, 1), be32(40),
                                be32(2)}),
                           w.bytes));
    qsim_message_info info = {};
    uint8_t reply[64];
    // The reply is the 8-byte header and the 4-byte sum, 12 bytes in all, so 64 leave ample room.
    ASSERT_EQ(0, qsim_received_message(qsim_received_count() - 1, &info, reply, sizeof reply));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(42)}), Bytes(reply, reply + info.length)));
    EXPECT_EQ(0x51u, info.type);

    // The probe's own refusals come back as statuses.
    EXPECT_EQ(4u, clnt_call(&arith, 1, xdr_pair, &(p = {1, 0}), xdr_u_int, &sum, 25));
    // The pair still holds {1, 0} from the call above. Status 2 stands for a bad method, 1 for an
    // unknown object and 3 for undecodable arguments, the same numbers the host gives when the
    // probe calls it.
    EXPECT_EQ(2u, clnt_call(&arith, 9, xdr_pair, &p, xdr_u_int, &sum, 25));
    EmuConnection nowhere = object(s, 77);
    EXPECT_EQ(1u, clnt_call(&nowhere, 0, xdr_void, nullptr, xdr_u_int, &sum, 25));
    EXPECT_EQ(3u, clnt_call(&arith, 0, xdr_void, nullptr, xdr_u_int, &sum, 25));
}

TEST(SimTransport, MethodWithoutReplyIsNotWaitedFor) {
    SimService s;
    ASSERT_TRUE(s.connect());
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 0xC0FFEE;
    // Taken after connect(), because the handshake does its own receiving.
    uint32_t receives = qsim_entry_calls(QSIM_BRQ_IO_Receive);
    // Without a result filter the call returns 0 once the message is sent.
    ASSERT_EQ(0u, clnt_call(&echo, 3, xdr_u_int, &v, nullptr, nullptr, 25));
    EXPECT_EQ(receives, qsim_entry_calls(QSIM_BRQ_IO_Receive));
    // With no reply to look at, the probe's control word is the proof that the call arrived.
    EXPECT_EQ(0xC0FFEEu, s.info().control_word);
}

// A reply with a foreign sequence is still accepted and its result decoded. Four bytes are less
// than the 8-byte header and give 10; a bare header with status 0 has no result to decode and
// gives 6; a status set by the probe, such as 9, is passed on unchanged.
TEST(SimTransport, RepliesTheProbeBendsStillEndTheWait) {
    struct Row {
        const char* what;
        qsim_fault fault;
        uint32_t status;
    } rows[] = {
        {"foreign sequence", SimFault(QSIM_FAULT_REPLY_SEQUENCE).value(0xABCD), 0},
        {"status 9", SimFault(QSIM_FAULT_REPLY_STATUS).value(9), 9},
        {"status 0 without results", SimFault(QSIM_FAULT_REPLY_STATUS), 6},
        {"cut to 4 bytes", SimFault(QSIM_FAULT_REPLY_SHORT).value(4), 10},
        {"cut to the header", SimFault(QSIM_FAULT_REPLY_SHORT).value(8), 6},
        {"direction 3", SimFault(QSIM_FAULT_REPLY_DIRECTION).value(3), 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new service for each row resets the simulator, so a row does not depend on what the
        // row before it sent.
        SimService s;
        ASSERT_TRUE(s.connect());
        // Set after connect(), so that the fault meets the echo reply and not the handshake.
        ASSERT_GT(qsim_set_fault(&r.fault), 0);
        EmuConnection echo = object(s, ECHO);
        uint32_t v = 5, out = 0;
        std::string printed;
        uint32_t status = 0;
        printed = stdout_of([&] { status = clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25); });
        EXPECT_EQ(r.status, status);
        if (r.status == 0) {
            EXPECT_EQ(5u, out);
        }
        // A direction-3 message is served as a call: the probe gets a reply.
        EXPECT_EQ("", printed);
    }
}

TEST(SimTransport, ProbeCallsAHostObjectWhileTheHostWaits) {
    SimService s;
    ASSERT_TRUE(s.connect());
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&tripler), "tripler", 0};
    // Object 0 is the connection service, and the tripler is then reached as object 1.
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection caller = object(s, CALLER);
    // The test calls the probe's caller object, which calls back while clnt_call is still waiting;
    // the host serves that call from inside the wait, 14 * 3 = 42. This local hides the variable
    // of the same name that triple writes to.
    HostCallOutcome tripled = probe_calls_host(caller, 1, 0, be32(14));
    // Two results are kept apart: call is the status of the outer call to the probe, status is
    // what the host answered to the inner one.
    ASSERT_EQ(0u, tripled.call);
    EXPECT_EQ(0u, tripled.status);
    ASSERT_EQ(4u, tripled.result.size());
    EXPECT_TRUE(same_bytes(be32(42), tripled.result));
    // The host's answer went to the probe port, without client id.
    Wire answer = sent_message(qsim_sent_count() - 1);
    EXPECT_EQ(PROBE_PORT, answer.type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 0), be32(42)}), answer.bytes));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_HOST_REPLY));
    EXPECT_EQ(0u, qsim_event_kind_count(QSIM_EVENT_SEQUENCE_MISMATCH));
}

// Two different ids without an object, 25 and 9, give the same status 1. Method 3 lies beyond the
// one-entry table, and empty arguments lack the four bytes that xdr_word has to read.
TEST(SimTransport, ProbeCallsToBadHostObjectsAreAnsweredWithTheirStatus) {
    struct Row {
        const char* what;
        uint32_t object;
        uint32_t method;
        Bytes args;
        uint32_t status;
    } rows[] = {
        {"unknown object", 25, 0, {}, 1},
        {"free slot", 9, 0, be32(1), 1},
        {"bad method", 1, 3, be32(1), 2},
        {"undecodable arguments", 1, 0, {}, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimService s;
        ASSERT_TRUE(s.connect());
        ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&tripler), "tripler", 0};
        ASSERT_EQ(1, svc_register(&d, 1));
        EmuConnection caller = object(s, CALLER);
        HostCallOutcome refused = probe_calls_host(caller, row.object, row.method, row.args);
        // The outer call succeeds even though the inner one is refused; the refusal is data that
        // the probe passes back.
        ASSERT_EQ(0u, refused.call);
        EXPECT_EQ(row.status, refused.status);
        EXPECT_EQ(0u, refused.result.size());  // the header alone
        // The host's answer leaves after the outer call, so it is the last message sent. It
        // carries the status in its header and nothing behind it.
        EXPECT_TRUE(same_bytes(reply_header(static_cast<uint8_t>(row.status), 0), last_sent().bytes));
    }
}

TEST(SimTransport, ProbeCallBeforeTheReplyIsServedAndTheWaitGoesOn) {
    SimService s;
    ASSERT_TRUE(s.connect());
    // Makes the probe slip a call of its own in ahead of the echo reply. The host has to answer it
    // and keep waiting, or the 8 would never reach out.
    qsim_fault f = SimFault(QSIM_FAULT_CALL_BEFORE_REPLY).value(25);
    ASSERT_GT(qsim_set_fault(&f), 0);
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 8, out = 0;
    ASSERT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    EXPECT_EQ(8u, out);
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_HOST_CALL));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_STRAY_REPLY));  // the host's status-1 answer
}

// The probe asks the host's connection service for an object id; the host
// asks the probe (the same call at the probe's port) and passes the answer on.
TEST(SimTransport, NestedCallThroughTheHostsConnectionService) {
    SimService s;
    ASSERT_TRUE(s.connect());
    EmuConnection caller = object(s, CALLER);
    // Three messages follow from here: the call to the caller object at first, the host's nested
    // lookup at first + 1, and its answer to the probe at first + 2.
    uint32_t first = qsim_sent_count();
    Bytes lookup = cat({xdr_text("arith"), be32(0)});
    HostCallOutcome found = probe_calls_host(caller, 0, 2, lookup);
    ASSERT_EQ(0u, found.call);
    EXPECT_EQ(0u, found.status);
    // The host's result record: status 0, object id 3.
    EXPECT_TRUE(same_bytes(cat({be32(0), be32(ARITH)}), found.result));
    ASSERT_EQ(first + 3, qsim_sent_count());
    Wire nested = sent_message(first + 1);
    EXPECT_EQ(PROBE_PORT, nested.type);
    // The arguments are the very bytes the probe sent. The nested call takes sequence 1, because
    // the outer one used 0, and has no client id in front, since it goes to a port other than 0.
    EXPECT_TRUE(same_bytes(cat({call_header(0, 2, 0x51, 1), lookup}), nested.bytes));
    Wire answer = sent_message(first + 2);
    EXPECT_EQ(PROBE_PORT, answer.type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 0), be32(0), be32(ARITH)}), answer.bytes));
}

TEST(SimTransport, AdapterFailuresBecomeStatusSevenAndEightReportedOnce) {
    ScratchDirectory dir;
    enable_log(dir.path());
    SimService s;
    ASSERT_TRUE(s.connect());
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 1, out = 0;

    qsim_fault f = SimFault(QSIM_FAULT_ENTRY).code(-33);
    // The handshake has already sent a message, so the call count tells which of the two send
    // entries the proxy uses. A fault on the other one would never fire.
    f.entry = qsim_entry_calls(QSIM_BRQ_IO_Send_V2) ? QSIM_BRQ_IO_Send_V2 : QSIM_BRQ_IO_Send;
    std::snprintf(f.text, sizeof f.text, "injected send failure");
    // A positive value is the fault's id, needed below to remove it.
    int32_t id = qsim_set_fault(&f);
    ASSERT_GT(id, 0);
    std::string printed = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_TRUE(one_report(printed, "injected send failure"));
    // Without this the next call would fail on sending again, with status 7, and never get as far
    // as the receive fault.
    qsim_clear_fault(id);

    // The record is used again with the same code; only the entry and the text change.
    f.entry = QSIM_BRQ_IO_Receive;
    std::snprintf(f.text, sizeof f.text, "injected receive failure");
    ASSERT_GT(qsim_set_fault(&f), 0);
    printed = stdout_of([&] {
        EXPECT_EQ(8u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_TRUE(one_report(printed, "injected receive failure"));
    std::string log = log_text();
    // Counting in the log as well catches a failure reported by more than one layer on its way up.
    EXPECT_EQ(1u, count_of(log, "injected send failure"));
    EXPECT_EQ(1u, count_of(log, "injected receive failure"));
}

TEST(SimTransport, UnpluggedProbeFailsTheCallsThatFollow) {
    SimService s;
    ASSERT_TRUE(s.connect());
    qsim_fault f = SimFault(QSIM_FAULT_UNPLUG);
    std::snprintf(f.text, sizeof f.text, "probe gone");
    ASSERT_GT(qsim_set_fault(&f), 0);
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 1, out = 0;
    std::string printed = stdout_of([&] {
        // The first call still gets its message out and fails while waiting, hence 8; the next one
        // already fails on sending, hence 7.
        EXPECT_EQ(8u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_TRUE(one_report(printed, "probe gone"));
    printed = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_TRUE(one_report(printed, "probe gone"));
}

TEST(SimTransport, ReceiveClaimingMoreThanTheCapacityFailsTheWait) {
    SimService s;
    ASSERT_TRUE(s.connect());
    // The claimed 70000 bytes exceed the 65556 that the receive area holds, so the claim is
    // reported as an I/O error and the wait ends with status 8.
    qsim_fault f = SimFault(QSIM_FAULT_OVERSIZE).value(70000);
    ASSERT_GT(qsim_set_fault(&f), 0);
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 1, out = 0;
    std::string printed = stdout_of([&] {
        EXPECT_EQ(8u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: receive claimed 70000 bytes, the receive area "
              "holds 65556\n",
              printed);
}

TEST(SimTransport, HandleOfKindZeroIsRefusedBeforeTheAdapter) {
    SimService s;
    ASSERT_TRUE(s.connect());
    // The connection itself still works, so the refusal can only come from the check of the kind.
    s.handle->kind = 0;
    EmuConnection echo = object(s, ECHO);
    uint32_t v = 1, out = 0;
    uint32_t sent = qsim_sent_count();
    std::string printed = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &out, 25));
    });
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n", printed);
    // An unchanged count shows that the call was turned down before a message left the host.
    EXPECT_EQ(sent, qsim_sent_count());
}

TEST(SimTransport, DiscardThrowsAwayWhatTheProbeQueued) {
    SimService s;
    ASSERT_TRUE(s.connect());
    // With nothing waiting the result is 0, which also shows that the handshake leaves no message
    // behind.
    EXPECT_EQ(0, RPCENV_DiscardMsg(s.handle));
    uint8_t junk[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(0, qsim_queue_message(s.probe, 0x51, junk, sizeof junk));
    // Shorter than a reply header, to show that discarding does not depend on a well-formed
    // message.
    ASSERT_EQ(0, qsim_queue_message(s.probe, 0x51, junk, 3));
    // One call removes both messages and returns 1, not the number removed.
    EXPECT_EQ(1, RPCENV_DiscardMsg(s.handle));
    EXPECT_EQ(0u, s.info().queued);
}

TEST(SimTransport, ClientIdPrefixGoesOnlyToPortZero) {
    SimService s;
    ASSERT_TRUE(s.connect());
    uint8_t* area = RPCENV_GetBuf(8);
    Bytes body = reply_header(0, 0);
    // The area was requested for 8 bytes, which the bare reply header fills exactly.
    std::memcpy(area, body.data(), body.size());
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, PROBE_PORT, area, 8));
    EXPECT_TRUE(same_bytes(body, last_sent().bytes));
    // The same area is sent a second time, so the first send must have left its contents alone.
    // Port 0 gets 12 bytes, the 4-byte client id and the unchanged body.
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, 0, area, 8));
    EXPECT_TRUE(same_bytes(cat({le32(QSIM_CLIENT_ID_BASE), body}), last_sent().bytes));
}
