// The real-time data channel on port 0: exact bytes of every message kind,
// and the drain that follows a reset.
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// Fixture for the byte checks. SetUp opens a connection and notes the client id the simulated
// probe reports for it; the tests build the expected message with header() and compare it with
// last_sent(). TearDown expects 3, the answer to a disconnect that drops the last reference, so a
// test that leaves a second reference open fails there.
class Channel : public E2eTest {
protected:
    void SetUp() override {
        connection_ = EMU_connect(3);
        ASSERT_EQ(0, connection_.id);
        client_id_ = sim_.newest().client_id;
    }
    void TearDown() override { EXPECT_EQ(3, EMU_disconnect(&connection_)); }

    // What the host sent last, whole (client id first).
    Bytes last_sent() { return sim_.sent(sim_.sent_count() - 1); }
    // The messages checked here start with these 24 little-endian bytes: client id, payload
    // length, marker, three words and a zero word. The length leaves out the fill, so "hello" is
    // sent as 5 although 8 bytes follow.
    Bytes header(uint16_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
        return cat({le32(client_id_), le16(length), le16(0xE0FF), le32(w1), le32(w2), le32(w3),
                    le32(0)});
    }

    Sim sim_;
    EmuConnection connection_ = {};
    uint32_t client_id_ = 0;
};

}  // namespace

TEST_F(Channel, DataMessagesCarryTheirPayloadPaddedToWords) {
    EXPECT_EQ(1, vexa_send_data(connection_.handle, 0, 0x11, 0x22222222, 0xFFFFFFFF, 5, "hello"));
    EXPECT_TRUE(same_bytes(cat({header(5, 0x11, 0x22222222, 0xFFFFFFFF),
                                {'h', 'e', 'l', 'l', 'o', 0, 0, 0}}),
                           last_sent()));
    // A null payload is accepted with length 0, and the message is then the bare header.
    EXPECT_EQ(1, vexa_send_data(connection_.handle, 0, 1, 2, 3, 0, nullptr));
    EXPECT_TRUE(same_bytes(header(0, 1, 2, 3), last_sent()));
    // Eight bytes already end on a word boundary, so no fill follows.
    EXPECT_EQ(1, vexa_send_data(connection_.handle, 0, 0, 0, 0, 8, "12345678"));
    EXPECT_TRUE(same_bytes(cat({header(8, 0, 0, 0), {'1', '2', '3', '4', '5', '6', '7', '8'}}),
                           last_sent()));
}

TEST_F(Channel, TheLargestPayloadFillsTheSendAreaAndLargerOnesAreRefused) {
    Bytes payload(65535);
    // Steps of 7 run through all 256 byte values before repeating, so a shifted or shortened copy
    // shows. The last byte is 0xF2, distinct from the zero fill after it.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(1, vexa_send_data(connection_.handle, 0, 9, 8, 7, 65535, payload.data()));
    // 65535 is the most the 16-bit length field can hold. One fill byte completes the last word,
    // giving 24 + 65535 + 1 = 65560 bytes.
    Bytes expected = cat({header(65535, 9, 8, 7), payload, {0}});
    EXPECT_TRUE(same_bytes(expected, last_sent()));

    const uint32_t before = sim_.sent_count();
    Bytes big(65536);
    // Cut to 16 bits, 65536 would read as length 0, so it has to be refused rather than sent.
    EXPECT_EQ(0, vexa_send_data(connection_.handle, 0, 9, 8, 7, 65536, big.data()));
    EXPECT_EQ(0, vexa_send_data(connection_.handle, 0, 9, 8, 7, -1, big.data()));
    EXPECT_EQ(0, vexa_send_data(connection_.handle, 0, 9, 8, 7, INT32_MIN, big.data()));
    EXPECT_EQ(0, vexa_send_data(connection_.handle, 0, 9, 8, 7, 4, nullptr));
    EXPECT_EQ(before, sim_.sent_count());
}

TEST_F(Channel, FlowControlAndReset) {
    // The 7 itself is not carried: it goes out as all ones in the second word, while 0 goes out as
    // 0.
    EXPECT_EQ(1, vexa_flow_control(connection_.handle, 0, 7));
    EXPECT_TRUE(same_bytes(header(0, 1, 0xFFFFFFFF, 0), last_sent()));
    EXPECT_EQ(1, vexa_flow_control(connection_.handle, 0, 0));
    EXPECT_TRUE(same_bytes(header(0, 1, 0, 0), last_sent()));
    vexa_reset(connection_.handle, 0);
    EXPECT_TRUE(same_bytes(header(0, 5, 0xFFFFFFFF, 0), last_sent()));
    vexa_enable_control(0);  // taken, and changes nothing on the wire
    EXPECT_EQ(1, vexa_flow_control(connection_.handle, 0, 1));
}

TEST_F(Channel, ASendThroughNoServiceFails) {
    StdoutCapture capture;
    // Length 0 makes the null payload legal, so the handle alone causes the failure.
    EXPECT_EQ(0, vexa_send_data(nullptr, 0, 1, 2, 3, 0, nullptr));
    EXPECT_EQ(0, vexa_flow_control(EMU_LOCAL_HANDLE, 0, 1));
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object "
              "(EMU_LOCAL_HANDLE)\n",
              capture.text());
}

// The drain calls of a reset, counted in the trace of the diagnostic log
// (one "RPCENV_DiscardMsg() called" per call) and in the receives the probe saw.
class ResetDrain : public E2eTest {
protected:
    // Set in the constructor, so the mask is in place before the test body connects.
    ResetDrain() { set_environment("BRQ_LOG_MASK", "2"); }
    int drain_calls() {
        int n = 0;
        for (const std::string& line : log_texts("qlx770", 3))
            if (line == "RPCENV_DiscardMsg() called") ++n;
        return n;
    }
};

TEST_F(ResetDrain, AQuietProbeTakesOneDrainCall) {
    Sim sim;
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    // Echoed data waiting for the host is what a reset clears.
    EXPECT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 4, "data"));
    // Only the difference between two readings counts, which leaves out the receives made by the
    // connect and the send.
    const uint32_t receives = sim.entry_calls(QSIM_BRQ_IO_Receive);
    vexa_reset(c.handle, 0);
    EXPECT_EQ(1u, sim.entry_calls(QSIM_BRQ_IO_Receive) - receives);
    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_EQ(1, drain_calls());
}

TEST_F(ResetDrain, AFloodingProbeStopsAfter101DrainCalls) {
    Sim sim;
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    ASSERT_GT(sim.set_fault(SimFault(QSIM_FAULT_FLOOD).sticky()), 0);
    const uint32_t receives = sim.entry_calls(QSIM_BRQ_IO_Receive);
    vexa_reset(c.handle, 0);
    // Each drain call takes one message and then finds the queue empty.
    EXPECT_EQ(202u, sim.entry_calls(QSIM_BRQ_IO_Receive) - receives);
    // Lifted first, so that the disconnect does not run against a flooding probe.
    sim.clear_faults();
    EXPECT_EQ(3, EMU_disconnect(&c));
    EXPECT_EQ(101, drain_calls());
}
