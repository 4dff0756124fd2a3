// Probes that misbehave in the middle of a session: one that goes away
// during a call, one that floods while the channel resets, and answers that
// are garbage, short, oversized or meant for someone else. The library
// stays correct, every wait ends, and the session can still be closed (or
// used, where the probe recovers).
#include <cstdio>
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

const std::string IO_ERROR = "E_RPCENV_IO_ERROR(-6) No connection: ";

class MisbehavingProbe : public E2eTest {
protected:
    void SetUp() override {
        c_ = EMU_connect(3);
        ASSERT_EQ(0, c_.id);
        echo_ = c_;
        echo_.id = 2;  // the default image's echo object
    }
    void TearDown() override {
        if (c_.handle) {
            EXPECT_EQ(3, EMU_disconnect(&c_));
        }
        EXPECT_EQ(0u, sim_.connection_count());
    }

    // echo method 0: one word there and back.
    uint32_t echo_word(uint32_t word, uint32_t* back, std::string* printed) {
        StdoutCapture capture;
        uint32_t status = clnt_call(&echo_, 0, xdr_u_int, &word, xdr_u_int, back, 25);
        *printed = capture.text();
        return status;
    }

    // A call that must work: the probe has recovered.
    void expect_echo_works() {
        uint32_t back = 0;
        std::string printed;
        EXPECT_EQ(0u, echo_word(0xA5A5F00Du, &back, &printed));
        EXPECT_EQ(0xA5A5F00Du, back);
        EXPECT_EQ("", printed);
    }

    Sim sim_;
    EmuConnection c_ = {};
    EmuConnection echo_ = {};
};

TEST_F(MisbehavingProbe, DisappearsInTheMiddleOfACall) {
    ASSERT_GT(sim_.set_fault(SimFault(QSIM_FAULT_UNPLUG).text("probe unplugged")), 0);
    uint32_t back = 7;
    std::string printed;
    // The call went out, its answer never comes: the receive fails.
    EXPECT_EQ(uint32_t(RPC_RECEIVE_FAILED), echo_word(1, &back, &printed));
    EXPECT_EQ(IO_ERROR + "BRQ_IO_Receive(h=0x00b10001): probe unplugged\n", printed);
    EXPECT_EQ(7u, back);
    // Everything later fails at once, nothing waits.
    const std::string send_failed = IO_ERROR + "BRQ_IO_Send_V2(h=0x00b10001): probe unplugged\n";
    EXPECT_EQ(uint32_t(RPC_SEND_FAILED), echo_word(2, &back, &printed));
    EXPECT_EQ(send_failed, printed);
    {
        StdoutCapture capture;
        EXPECT_EQ(0, vexa_send_data(c_.handle, 0, 1, 2, 3, 4, "data"));
        EXPECT_EQ(0, vexa_flow_control(c_.handle, 0, 1));
        vexa_reset(c_.handle, 0);
        // The reset's drain ends quietly at the failing receive.
        EXPECT_EQ(send_failed + send_failed + send_failed, capture.text());
    }
    // Closing still releases the connection.
}

TEST_F(MisbehavingProbe, FloodDuringAResetIsDrainedABoundedNumberOfTimes) {
    vexa_send_data(c_.handle, 0, 1, 2, 3, 4, "echo");  // something queued already
    const uint32_t receives = sim_.entry_calls(QSIM_BRQ_IO_Receive);
    qsim_fault flood = SimFault(QSIM_FAULT_FLOOD);
    flood.sticky = 1;
    const int32_t id = sim_.set_fault(flood);
    ASSERT_GT(id, 0);
    vexa_reset(c_.handle, 0);
    const uint32_t drained = sim_.entry_calls(QSIM_BRQ_IO_Receive) - receives;
    // At most 101 drain calls, each ending at its first empty receive.
    EXPECT_GE(drained, 1u);
    EXPECT_LE(drained, 2u * 101u);
    ASSERT_EQ(0, sim_.clear_faults());
    vexa_reset(c_.handle, 0);
    expect_echo_works();
}

struct ReplyRow {
    const char* name;
    int32_t kind;
    uint32_t value;
    uint32_t status;  // clnt_call's
    uint32_t back;    // the result word afterwards (preset 0x11111111)
};

std::ostream& operator<<(std::ostream& out, const ReplyRow& row) { return out << row.name; }

const uint32_t UNTOUCHED = 0x11111111;
const uint32_t SENT = 0x2222;

const ReplyRow REPLY_ROWS[] = {
    // Bodies too short for the header: a bad reply, and the wait ends at
    // the empty queue behind it.
    {"short_0", QSIM_FAULT_REPLY_SHORT, 0, RPC_BAD_REPLY, UNTOUCHED},
    {"short_3", QSIM_FAULT_REPLY_SHORT, 3, RPC_BAD_REPLY, UNTOUCHED},
    // The header alone: the result cannot be decoded.
    {"header_only", QSIM_FAULT_REPLY_SHORT, 8, RPC_CANT_DECODE_RESULTS, UNTOUCHED},
    // A status no server gives is passed on as it came.
    {"status_200", QSIM_FAULT_REPLY_STATUS, 200, 200, UNTOUCHED},
    {"status_3", QSIM_FAULT_REPLY_STATUS, 3, RPC_CANT_DECODE_ARGS, UNTOUCHED},
    // A direction above 2 ends the wait as a failure.
    {"direction_7", QSIM_FAULT_REPLY_DIRECTION, 7, RPC_RECEIVE_FAILED, UNTOUCHED},
    {"direction_255", QSIM_FAULT_REPLY_DIRECTION, 255, RPC_RECEIVE_FAILED, UNTOUCHED},
    // Replies are not matched to calls: another sequence is taken.
    {"sequence", QSIM_FAULT_REPLY_SEQUENCE, 0xBEEF, RPC_OK, SENT},
    // A length above the receive area is refused before it is used.
    {"oversize", QSIM_FAULT_OVERSIZE, 65557, RPC_RECEIVE_FAILED, UNTOUCHED},
    {"oversize_4g", QSIM_FAULT_OVERSIZE, 0xFFFFFFFFu, RPC_RECEIVE_FAILED, UNTOUCHED},
    // The probe calls an object the host does not have before it answers:
    // that call gets status 1 and the wait goes on to the real reply.
    {"call_before_reply", QSIM_FAULT_CALL_BEFORE_REPLY, 25, RPC_OK, SENT},
    // A call to the host's connection service, which calls the probe in
    // turn: replies are not matched to calls, so that nested wait takes the
    // echo's reply, and the outer one the probe's answer (the register, 0).
    {"call_host_service", QSIM_FAULT_CALL_BEFORE_REPLY, 0, RPC_OK, 0},
};

class BadReply : public MisbehavingProbe, public ::testing::WithParamInterface<ReplyRow> {};

TEST_P(BadReply, EndsTheWaitWithADefinedStatus) {
    const ReplyRow& row = GetParam();
    ASSERT_GT(sim_.set_fault(SimFault(row.kind).value(row.value)), 0);
    uint32_t back = 0x11111111;
    std::string printed;
    EXPECT_EQ(row.status, echo_word(0x2222, &back, &printed));
    EXPECT_EQ(row.back, back);
    if (row.kind == QSIM_FAULT_OVERSIZE) {
        EXPECT_EQ(IO_ERROR + "receive claimed " + std::to_string(row.value) +
                      " bytes, the receive area holds 65556\n",
                  printed);
    } else {
        EXPECT_EQ("", printed);
    }
    ASSERT_EQ(0, sim_.clear_faults());
    // Whatever the fault left queued goes, and the session works again.
    vexa_reset(c_.handle, 0);
    expect_echo_works();
}

INSTANTIATE_TEST_SUITE_P(Replies, BadReply, ::testing::ValuesIn(REPLY_ROWS),
                         [](const ::testing::TestParamInfo<ReplyRow>& info) {
                             return std::string(info.param.name);
                         });

// Messages the probe sends on its own ahead of the reply: each is handled
// and the wait goes on to the reply.
struct QueuedRow {
    const char* name;
    Bytes message;
};

std::ostream& operator<<(std::ostream& out, const QueuedRow& row) { return out << row.name; }

// Calls of sequence 0x4242, which no call of the host's has.
Bytes queued_call(uint16_t object, uint8_t method, uint8_t direction, uint16_t port) {
    return call_header(object, method, port, 0x4242, direction);
}

Bytes padded(Bytes b, size_t size) {
    b.resize(size, 0xEE);
    return b;
}

const QueuedRow QUEUED_ROWS[] = {
    {"empty", {}},
    {"three_bytes", {0x01, 0x02, 0x03}},
    {"call_unknown_object", queued_call(25, 0, 1, 0x0E00)},
    {"call_unknown_method", queued_call(0, 77, 1, 0x0E00)},
    {"call_with_garbage_arguments", cat({queued_call(0, 2, 1, 0x0E00), le32(0xFFFFFFF0u)})},
    {"direction_0", queued_call(0, 1, 0, 0x0E00)},
    {"channel_data", cat({le16(4), le16(0xE0FF), le32(1), le32(2), le32(3), le32(0), le32(9)})},
    {"largest_message", padded(queued_call(25, 0, 1, 0x0E00), 65556)},
};

class QueuedAhead : public MisbehavingProbe, public ::testing::WithParamInterface<QueuedRow> {};

TEST_P(QueuedAhead, IsHandledAndTheReplyStillArrives) {
    const QueuedRow& row = GetParam();
    ASSERT_EQ(0, sim_.queue_message(0, c_.pid, row.message));
    uint32_t back = 0;
    std::string printed;
    EXPECT_EQ(0u, echo_word(0x3333, &back, &printed));
    EXPECT_EQ(0x3333u, back);
    EXPECT_EQ("", printed);
    expect_echo_works();
}

INSTANTIATE_TEST_SUITE_P(Messages, QueuedAhead, ::testing::ValuesIn(QUEUED_ROWS),
                         [](const ::testing::TestParamInfo<QueuedRow>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(MisbehavingProbe, MessageLargerThanTheReceiveAreaIsDropped) {
    ASSERT_EQ(0, sim_.queue_message(0, c_.pid, Bytes(65557, 0x5A)));
    uint32_t back = 0;
    std::string printed;
    EXPECT_EQ(uint32_t(RPC_RECEIVE_FAILED), echo_word(0x4444, &back, &printed));
    EXPECT_EQ(IO_ERROR + "BRQ_IO_Receive(h=0x00b10001): message of 65557 bytes dropped, capacity 65556\n",
              printed);
    vexa_reset(c_.handle, 0);
    expect_echo_works();
}

}  // namespace
