// Data-channel messages on port 0: data echoed while flow is on, flow
// control, reset clearing what is queued.
#include "sim_fixture.h"

namespace {

// Builds the 20-byte header the simulator expects: length as 16 bits with the low byte first, FF
// E0, three words and a zero word. A length of 5 gives 05 00 FF E0.
Bytes channel_header(uint16_t length, uint32_t w1, uint32_t w2, uint32_t w3) {
    return cat({{uint8_t(length), uint8_t(length >> 8), 0xFF, 0xE0}, le32(w1), le32(w2), le32(w3),
                le32(0)});
}

}  // namespace

TEST_F(SimTest, DataIsEchoedOnTheChannelItCameOn) {
    uint32_t h = connect();
    // The length counts the 5 data bytes only; three zeros pad the payload to 8, a whole number of
    // words, and the echo must bring them back too.
    Bytes data = cat({channel_header(5, 0x11, 0x22, 0x33), {'a', 'b', 'c', 'd', 'e', 0, 0, 0}});
    ASSERT_EQ(0, send_port0(h, data));
    Received r = receive(h);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0u, r.type);
    EXPECT_TRUE(same_bytes(data, r.bytes));  // the message as sent, without the client id
    qsim_event e;
    for (uint32_t i = 0; qsim_get_event(i, &e) == 0 && e.kind != QSIM_EVENT_CHANNEL_DATA; ++i) {
    }
    EXPECT_EQ(QSIM_EVENT_CHANNEL_DATA, e.kind);
    EXPECT_EQ(5u, e.value);
    EXPECT_EQ(0x11u, e.words[0]);
    EXPECT_EQ(0x22u, e.words[1]);
    EXPECT_EQ(0x33u, e.words[2]);
    // Length 0: the header alone.
    ASSERT_EQ(0, send_port0(h, channel_header(0, 9, 0, 0)));
    r = receive(h);
    EXPECT_TRUE(same_bytes(channel_header(0, 9, 0, 0), r.bytes));
}

TEST_F(SimTest, FlowControlSwitchesTheEcho) {
    uint32_t h = connect();
    Bytes data = cat({channel_header(1, 0, 0, 0), {0x42, 0, 0, 0}});
    ASSERT_EQ(0, send_port0(h, channel_header(0, 1, 0, 0)));  // flow off
    ASSERT_EQ(0, send_port0(h, data));
    EXPECT_EQ(-9, receive(h).result);
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0, info.flow_on);
    ASSERT_EQ(0, send_port0(h, channel_header(0, 1, 0xFFFFFFFF, 0)));  // flow on
    ASSERT_EQ(0, send_port0(h, data));
    EXPECT_TRUE(same_bytes(data, receive(h).bytes));
    EXPECT_EQ(2u, qsim_event_kind_count(QSIM_EVENT_CHANNEL_FLOW));
    // Data is recorded as an event on arrival, so the message that got no echo counts as well.
    EXPECT_EQ(2u, qsim_event_kind_count(QSIM_EVENT_CHANNEL_DATA));
}

TEST_F(SimTest, ResetClearsWhatIsQueued) {
    uint32_t h = connect();
    Bytes data = cat({channel_header(4, 0, 0, 0), {1, 2, 3, 4}});
    ASSERT_EQ(0, send_port0(h, data));
    ASSERT_EQ(0, send_port0(h, data));
    ASSERT_EQ(0, send_port0(h, channel_header(0, 5, 0xFFFFFFFF, 0)));
    EXPECT_EQ(-9, receive(h).result);
    qsim_event e;
    for (uint32_t i = 0; qsim_get_event(i, &e) == 0 && e.kind != QSIM_EVENT_CHANNEL_RESET; ++i) {
    }
    EXPECT_EQ(QSIM_EVENT_CHANNEL_RESET, e.kind);
    // The event's value is the number of queued echoes the reset threw away.
    EXPECT_EQ(2u, e.value);
    EXPECT_EQ(0xFFFFFFFFu, e.words[1]);
}

TEST_F(SimTest, MalformedChannelMessagesAreRecorded) {
    uint32_t h = connect();
    ASSERT_EQ(0, send_port0(h, {0, 0, 0xFF, 0xE0, 1, 0, 0, 0}));          // header cut short
    // The header promises 9 bytes and 4 follow. Sending still succeeds; the defect shows only as
    // an event, and nothing is echoed.
    ASSERT_EQ(0, send_port0(h, cat({channel_header(9, 0, 0, 0), {1, 2, 3, 4}})));  // payload short
    EXPECT_EQ(-9, receive(h).result);
    EXPECT_EQ(2u, qsim_event_kind_count(QSIM_EVENT_MALFORMED));
}
