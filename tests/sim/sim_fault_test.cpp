// Every fault kind, set through the control API, with the exact bytes or
// codes the host would see.
#include <cstring>

#include "sim_fixture.h"
#include "support/sim_fault.h"

using qlx_test::SimFault;

namespace {

const uint16_t HOST_PORT = 0x51;

// Method 0 of object 2 answers with its argument, so an intact reply is an 8-byte header followed
// by v.
Bytes echo_call(uint16_t sequence, uint32_t v) {
    return cat({call_header(2, 0, HOST_PORT, sequence), be32(v)});
}

}  // namespace

TEST_F(SimTest, EntryPointFailsAtItsNthCall) {
    uint32_t h = connect();
    // nth(2) lets the first call through and strikes the second; the fault is then spent, so the
    // third call succeeds again.
    qsim_fault f = SimFault(QSIM_FAULT_ENTRY).nth(2).code(-77).text("probe busy");
    f.entry = QSIM_BRQ_IO_Local_Id;
    int32_t id = qsim_set_fault(&f);
    ASSERT_GT(id, 0);
    uint32_t local = 0;
    EXPECT_EQ(0, BRQ_IO_Local_Id(h, &local));
    // Zeroed again so that the check after the failing call shows that the id was not written,
    // rather than finding the value left by the first call.
    local = 0;
    EXPECT_EQ(-77, BRQ_IO_Local_Id(h, &local));
    EXPECT_EQ(0u, local);
    EXPECT_STREQ("BRQ_IO_Local_Id(h=0x00b10001): probe busy", BRQ_Get_Error());
    EXPECT_EQ(0, BRQ_IO_Local_Id(h, &local));  // once only
    EXPECT_EQ(1, qsim_fault_fired(id));

    // Sticky, default code and text, on opening (no connection yet).
    f = SimFault(QSIM_FAULT_ENTRY);
    f.entry = QSIM_BRQ_IO_Open;
    // With sticky set the fault goes on striking until it is cleared by id: two opens in a row
    // fail, and the open after the clear succeeds.
    f.sticky = 1;
    id = qsim_set_fault(&f);
    uint32_t h2 = 0;
    EXPECT_EQ(QSIM_ERR_INJECTED, BRQ_IO_Open("qlx770:1", "brq_io", &h2));
    EXPECT_STREQ("BRQ_IO_Open(h=0x00000000): injected fault", BRQ_Get_Error());
    EXPECT_EQ(QSIM_ERR_INJECTED, BRQ_IO_Open("qlx770:1", "brq_io", &h2));
    EXPECT_EQ(0, qsim_clear_fault(id));
    EXPECT_EQ(0, BRQ_IO_Open("qlx770:1", "brq_io", &h2));
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_clear_fault(id));

    // A fault for one connection leaves the others alone.
    f = SimFault(QSIM_FAULT_ENTRY).code(-5);
    f.entry = QSIM_BRQ_IO_Get_Feature_Array;
    f.connection = h2;
    qsim_set_fault(&f);
    uint8_t features[40];
    uint32_t count = 0;
    EXPECT_EQ(0, BRQ_IO_Get_Feature_Array(h, features, 40, &count));
    EXPECT_EQ(-5, BRQ_IO_Get_Feature_Array(h2, features, 40, &count));

    // Bad fault descriptions.
    f = SimFault(99);
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_set_fault(&f));
    f = SimFault(QSIM_FAULT_ENTRY);
    f.entry = QSIM_BRQ_Get_Error;
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_set_fault(&f));
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_set_fault(nullptr));
}

TEST_F(SimTest, LoadAndStateFaults) {
    qsim_fault f = SimFault(QSIM_FAULT_ENTRY).code(-3).text("image checksum wrong");
    f.entry = QSIM_BRQ_IO_Load_Application;
    qsim_set_fault(&f);
    uint32_t h = 0;
    // Opened by hand because open() expects the load to succeed and would report the injected
    // failure as its own.
    ASSERT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h));
    EXPECT_EQ(-3, BRQ_IO_Load_Application(h, "qlx770.bin", 0x770));
    EXPECT_STREQ("BRQ_IO_Load_Application(h=0x00b10001): image checksum wrong", BRQ_Get_Error());
    f = SimFault(QSIM_FAULT_ENTRY).code(1);
    f.entry = QSIM_BRQ_IO_Get_State;
    qsim_set_fault(&f);
    ASSERT_EQ(0, BRQ_IO_Load_Application(h, "qlx770.bin", 0x770));
    void* block = nullptr;
    EXPECT_EQ(1, BRQ_IO_Get_State(h, &block));  // the fault's code is the state
    EXPECT_EQ(0, BRQ_IO_Get_State(h, &block));
}

TEST_F(SimTest, HandshakeAnswerOfWrongSize) {
    qsim_fault f = SimFault(QSIM_FAULT_HANDSHAKE_SIZE).value(5);
    qsim_set_fault(&f);
    uint32_t h = open();
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    Received r = receive(h);
    EXPECT_EQ(1u, r.type);
    EXPECT_EQ(5u, r.length);
    // The client id 0x00C1D000 in little-endian order, 00 D0 C1 00, with one zero byte added to
    // reach length 5.
    EXPECT_TRUE(same_bytes({0x00, 0xD0, 0xC1, 0x00, 0x00}, r.bytes));
    qsim_clear_fault(0);
    f = SimFault(QSIM_FAULT_HANDSHAKE_SIZE);  // no answer at all
    qsim_set_fault(&f);
    ASSERT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    EXPECT_EQ(-9, receive(h).result);
}

TEST_F(SimTest, UnpluggedDuringACall) {
    uint32_t h = connect();
    qsim_fault f = SimFault(QSIM_FAULT_UNPLUG).nth(2).text("USB cable removed");
    qsim_set_fault(&f);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(1)}), call(h, echo_call(1, 1)).bytes));
    // The send that triggers the unplug still answers 0, so the host learns of it at the next
    // receive. From then on sends and receives both fail.
    ASSERT_EQ(0, send_port0(h, echo_call(2, 2)));  // swallowed
    Received r = receive(h);
    EXPECT_EQ(QSIM_ERR_UNPLUGGED, r.result);
    EXPECT_STREQ("BRQ_IO_Receive(h=0x00b10001): USB cable removed", BRQ_Get_Error());
    EXPECT_EQ(QSIM_ERR_UNPLUGGED, send_port0(h, echo_call(3, 3)));
    EXPECT_EQ(QSIM_ERR_UNPLUGGED, receive(h).result);
}

TEST_F(SimTest, ProbeThatNeverStopsSending) {
    uint32_t h = connect();
    qsim_fault f = SimFault(QSIM_FAULT_FLOOD);
    qsim_set_fault(&f);
    // Each drain pass: messages until a receive answers -9; the probe has
    // queued another one by the next pass.
    for (int pass = 0; pass < 3; ++pass) {
        int got = 0;
        while (receive(h).result == 0) ++got;
        // Pass 0 finds the queue empty; passes 1 and 2 find one message each, so a drain loop that
        // stops at -9 does end.
        EXPECT_EQ(pass == 0 ? 0 : 1, got) << "pass " << pass;
    }
    Received r = receive(h);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(0u, r.type);
    EXPECT_TRUE(same_bytes(cat({{0, 0, 0xFF, 0xE0}, le32(0x0F100D02), le32(0), le32(0), le32(0)}),
                           r.bytes));
    // A channel reset clears the queue, yet the first drain pass after it
    // finds a message already.
    ASSERT_EQ(0, send_port0(h, cat({{0, 0, 0xFF, 0xE0}, le32(5), le32(0xFFFFFFFF), le32(0), le32(0)})));
    EXPECT_EQ(0, receive(h).result);
    EXPECT_EQ(-9, receive(h).result);
}

TEST_F(SimTest, MangledReplies) {
    uint32_t h = connect();
    // What value means depends on the kind: for REPLY_SHORT the number of bytes kept (4 leaves 0,
    // 0, 0, 2 and 0 an empty message), otherwise what replaces the direction, status or sequence
    // number. A changed status also drops the echoed result, and 0x12345 does not fit the 16 bits
    // echo_call() has for a sequence.
    struct Case {
        int32_t kind;
        uint32_t value;
        Bytes reply;
    } cases[] = {
        {QSIM_FAULT_REPLY_SHORT, 4, {0, 0, 0, 2}},
        {QSIM_FAULT_REPLY_SHORT, 0, {}},
        {QSIM_FAULT_REPLY_DIRECTION, 7, cat({{0, 0, 0, 7}, le32(0), be32(0xAB)})},
        {QSIM_FAULT_REPLY_STATUS, 9, reply_header(9, 0)},
        {QSIM_FAULT_REPLY_SEQUENCE, 0x12345, cat({reply_header(0, 0x12345), be32(0xAB)})},
    };
    for (const Case& c : cases) {
        // Drops the last case's fault. Counting starts anew with the fault set next, so nth(2) is
        // again the second of the three echoes below, and the first and third must come back
        // intact.
        qsim_clear_fault(0);
        qsim_fault f = SimFault(c.kind).nth(2).value(c.value);
        qsim_set_fault(&f);
        EXPECT_TRUE(same_bytes(cat({reply_header(0, 0), be32(0xAB)}), call(h, echo_call(0, 0xAB)).bytes));
        EXPECT_TRUE(same_bytes(c.reply, call(h, echo_call(0, 0xAB)).bytes)) << "kind " << c.kind;
        EXPECT_TRUE(same_bytes(cat({reply_header(0, 0), be32(0xAB)}), call(h, echo_call(0, 0xAB)).bytes));
    }
}

TEST_F(SimTest, ReportedLengthLargerThanCapacity) {
    uint32_t h = connect();
    qsim_fault f = SimFault(QSIM_FAULT_OVERSIZE).value(70000);
    qsim_set_fault(&f);
    ASSERT_EQ(0, send_port0(h, echo_call(3, 0x01020304)));
    // The capacity of 12 is exactly the 8-byte header plus the result, so the true reply fits.
    // receive() cuts its buffer to the smaller of length and capacity; going by the reported 70000
    // it would reach far past the bytes written.
    Received r = receive(h, 12);
    ASSERT_EQ(0, r.result);
    EXPECT_EQ(70000u, r.length);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 3), be32(0x01020304)}), r.bytes));  // 12 bytes written
}

TEST_F(SimTest, ProbeCallsAnUnknownHostObjectBeforeReplying) {
    uint32_t h = connect();
    qsim_fault f = SimFault(QSIM_FAULT_CALL_BEFORE_REPLY).value(25).code(3);
    qsim_set_fault(&f);
    ASSERT_EQ(0, send_port0(h, echo_call(8, 5)));
    Received r = receive(h);
    EXPECT_EQ(HOST_PORT, r.type);
    // Object 25 and method 3 come from value and code of the fault. The fourth byte is 1 where a
    // reply has 2, then follow port 0x0E00, low byte first, and sequence 0; the answer below goes
    // back to that port with that sequence.
    EXPECT_TRUE(same_bytes({25, 0, 3, 1, 0x00, 0x0E, 0, 0}, r.bytes));
    r = receive(h);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 8), be32(5)}), r.bytes));
    // The host's answer (status 1, bad object) is a reply no call waits for.
    ASSERT_EQ(0, send(h, 0x0E00, reply_header(1, 0)));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_STRAY_REPLY));
}

TEST_F(SimTest, ResetForgetsEverything) {
    uint32_t h = connect();
    qsim_fault f = SimFault(QSIM_FAULT_FLOOD);
    qsim_set_fault(&f);
    qsim_reset();
    EXPECT_EQ(0u, qsim_connection_count());
    EXPECT_EQ(0u, qsim_call_count());
    EXPECT_EQ(0u, qsim_sent_count());
    EXPECT_EQ(0u, qsim_event_count());
    EXPECT_EQ(0u, qsim_entry_calls(QSIM_BRQ_IO_Open));
    EXPECT_EQ(-1, qsim_fault_fired(1));
    EXPECT_EQ(QSIM_ERR_HANDLE, BRQ_IO_Close(h));
    // Since handles start over after a reset, and SetUp() resets, tests can spell out h=0x00b10001
    // in the error texts they expect.
    uint32_t h2 = connect();
    EXPECT_EQ(h, h2);  // ordinals start again
}

TEST_F(SimTest, RecordingCanBeSwitchedOff) {
    uint32_t h = connect();
    qsim_set_recording(0);
    call(h, echo_call(1, 1));
    // The handshake and the echo are both counted, but with recording off the second has no stored
    // message: index 1 is refused while index 0, from before the switch, can still be read.
    EXPECT_EQ(2u, qsim_sent_count());
    qsim_message_info info;
    EXPECT_EQ(QSIM_ERR_PARAM, qsim_sent_message(1, &info, nullptr, 0));
    EXPECT_EQ(0, qsim_sent_message(0, &info, nullptr, 0));
}
