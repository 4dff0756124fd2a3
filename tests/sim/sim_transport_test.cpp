// Opening, handshake, client-id prefix, receive without waiting, the call
// records and the per-connection identities.
#include <cstring>
#include <functional>

#include "sim_fixture.h"

// Ids follow the order of opening, not of the handshakes: the second connection shakes hands first
// and still gets ordinal 1.
TEST_F(SimTest, HandshakeAssignsClientIdAndLocalIdPerConnection) {
    uint32_t h1 = open(), h2 = open();
    EXPECT_NE(h1, h2);
    EXPECT_EQ(2u, qsim_connection_count());
    // These bytes are the word 0xECCCECCC, low byte first. The handshake has no client id in
    // front, since the probe assigns one only in its answer.
    EXPECT_EQ(0, send(h2, 0, {0xCC, 0xEC, 0xCC, 0xEC}));
    Received r = receive(h2);
    ASSERT_EQ(0, r.result);
    // The handshake answer arrives as type 1, unlike RPC replies, whose type is the caller's reply
    // port.
    EXPECT_EQ(1u, r.type);
    EXPECT_TRUE(same_bytes({0x01, 0xD0, 0xC1, 0x00}, r.bytes));  // 0x00C1D000 + ordinal 1
    EXPECT_EQ(0, send(h1, 0, {0xCC, 0xEC, 0xCC, 0xEC}));
    r = receive(h1);
    EXPECT_TRUE(same_bytes({0x00, 0xD0, 0xC1, 0x00}, r.bytes));

    uint32_t id1 = 0, id2 = 0;
    EXPECT_EQ(0, BRQ_IO_Local_Id(h1, &id1));
    EXPECT_EQ(0, BRQ_IO_Local_Id(h2, &id2));
    EXPECT_EQ(0x51u, id1);
    EXPECT_EQ(0x52u, id2);

    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h1, &info));
    EXPECT_STREQ("qlx770:3", info.location);
    EXPECT_STREQ("brq_io", info.adapter_name);
    EXPECT_STREQ("qlx770.bin", info.image_path);
    EXPECT_EQ(0x00C1D000u, info.client_id);
    EXPECT_EQ(1, info.handshakes);

    EXPECT_EQ(0, BRQ_IO_Close(h1));
    EXPECT_EQ(1u, qsim_connection_count());
    // Closing the first connection moves the remaining one to index 0, so an index is not a
    // lasting name for a connection.
    EXPECT_EQ(h2, qsim_connection_handle(0));
}

TEST_F(SimTest, ReceiveOnEmptyQueueAnswersMinus9AtOnce) {
    uint32_t h = connect();
    // No timeout makes the call wait, whether negative, zero or long. With nothing queued the
    // simulator answers at once, so a test never hangs here.
    for (int32_t timeout : {-1, 0, 100, 100000}) {
        uint32_t type = 0, length = 0;
        uint8_t buffer[16];
        EXPECT_EQ(-9, BRQ_IO_Receive(h, nullptr, &type, buffer, sizeof buffer, &length, timeout));
    }
    EXPECT_NE(nullptr, std::strstr(BRQ_Get_Error(), "no message queued"));
    EXPECT_EQ(-9, BRQ_IO_Receive_Ready(h, 0));
}

TEST_F(SimTest, WrongClientIdIsRefusedAndRecorded) {
    uint32_t h = connect();
    // A well-formed lookup, so the wrong client id in front of it is the only reason to refuse it.
    Bytes lookup = cat({call_header(0, 2, 0x51, 0), xdr_text("kelpo"), be32(0)});
    // The send itself succeeds. The refusal shows only in the missing reply, the connection's
    // counter and the event.
    EXPECT_EQ(0, send(h, 0, cat({le32(0x12345678), lookup})));
    EXPECT_EQ(-9, receive(h).result);
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(1u, info.refused);
    ASSERT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_REFUSED));
    qsim_event e;
    // Other kinds of event may come first, so the loop walks the list and leaves the match in e.
    // The count asserted above guarantees that there is one.
    for (uint32_t i = 0; qsim_get_event(i, &e) == 0; ++i)
        if (e.kind == QSIM_EVENT_REFUSED) break;
    EXPECT_EQ(0x12345678u, e.value);
    EXPECT_STREQ("client id 0x12345678 refused, probe assigned 0x00c1d000", e.text);
}

TEST_F(SimTest, MessagesBeforeHandshakeOrLoadAreRefused) {
    uint32_t h = 0;
    ASSERT_EQ(0, BRQ_IO_Open("qlx770:0", "brq_io", &h));
    // Starts as a non-null pointer, so the check below proves that the call clears it when there
    // is no loader block.
    void* block = &h;
    EXPECT_EQ(QSIM_STATE_NO_FIRMWARE, BRQ_IO_Get_State(h, &block));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0, send(h, 0, le32(0xECCCECCC)));  // not running yet: no answer
    EXPECT_EQ(-9, receive(h).result);
    ASSERT_EQ(0, BRQ_IO_Load_Application(h, "qlx770.bin", 0x770));
    EXPECT_EQ(0, BRQ_IO_Get_State(h, &block));
    // The id is the one this connection would be given, but no handshake has taken place, so the
    // message is refused all the same.
    EXPECT_EQ(0, send(h, 0, cat({le32(0x00C1D000), call_header(0, 0, 0x51, 0)})));
    EXPECT_EQ(-9, receive(h).result);
    EXPECT_EQ(2u, qsim_event_kind_count(QSIM_EVENT_REFUSED));
}

TEST_F(SimTest, RecordsEveryCallAndSentMessage) {
    uint32_t h = connect();
    // connect() accounts for these four calls: open, load, then the handshake sent and its answer
    // received.
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_BRQ_IO_Open));
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_BRQ_IO_Load_Application));
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_BRQ_IO_Send_V2));
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_BRQ_IO_Receive));
    qsim_call_record r;
    // Call records are numbered from 0 in the order the calls were made, so index 1 is the load.
    ASSERT_EQ(0, qsim_get_call(0, &r));
    EXPECT_EQ(QSIM_BRQ_IO_Open, r.entry);
    EXPECT_EQ(h, r.connection);
    EXPECT_STREQ("location=qlx770:3 adapter=brq_io", r.arguments);
    ASSERT_EQ(0, qsim_get_call(1, &r));
    EXPECT_STREQ("path=qlx770.bin feature=0x00000770", r.arguments);

    ASSERT_EQ(1u, qsim_sent_count());
    qsim_message_info info;
    uint8_t bytes[8] = {};
    ASSERT_EQ(0, qsim_sent_message(0, &info, bytes, sizeof bytes));
    EXPECT_EQ(h, info.connection);
    EXPECT_EQ(0u, info.type);
    EXPECT_EQ(4u, info.length);
    EXPECT_TRUE(same_bytes({0xCC, 0xEC, 0xCC, 0xEC}, Bytes(bytes, bytes + 4)));
    ASSERT_EQ(1u, qsim_received_count());
    ASSERT_EQ(0, qsim_received_message(0, &info, bytes, sizeof bytes));
    EXPECT_EQ(1u, info.type);

    // BRQ_IO_Send (the older entry point) works the same.
    EXPECT_EQ(0, BRQ_IO_Send(h, 0, 0, le32(0xECCCECCC).data(), 4));
    // The older entry point is counted under its own name. Its message is a second handshake on
    // the same connection, and it is answered too.
    EXPECT_EQ(1u, qsim_entry_calls(QSIM_BRQ_IO_Send));
    EXPECT_EQ(0, receive(h).result);
}

TEST_F(SimTest, FeatureArrayVersionAndStatusComeFromTheImage) {
    uint32_t h = 0;
    ASSERT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h));
    uint8_t features[40];
    // A fill that is not zero shows that the zero bytes in the result were really written.
    std::memset(features, 0xAA, sizeof features);
    uint32_t count = 0;
    ASSERT_EQ(0, BRQ_IO_Get_Feature_Array(h, features, 40, &count));
    // Two words, low byte first: 0x770 and 1. They are available before any image is loaded.
    EXPECT_TRUE(same_bytes({0x70, 0x07, 0, 0, 1, 0, 0, 0}, Bytes(features, features + count)));
    // Six bytes of room hold one whole word of 4, and the remaining two are not used for half a
    // word.
    ASSERT_EQ(0, BRQ_IO_Get_Feature_Array(h, features, 6, &count));
    EXPECT_EQ(4u, count);  // whole words only

    ASSERT_EQ(0, BRQ_IO_Load_Application(h, "qlx770_old.bin", 0x770));
    char version[128];
    // Without zeros in the buffer, the string comparison passes only if the call writes its own
    // terminator.
    std::memset(version, 'x', sizeof version);
    ASSERT_EQ(0, BRQ_IO_Get_Firmware_Version(h, version));
    EXPECT_STREQ("QLX770 firmware 1.0.0.5", version);
    EXPECT_EQ(1, BRQ_Get_Status());
    EXPECT_STREQ("qlx770_io simulated probe 1.0", BRQ_Get_Version());
}

TEST_F(SimTest, BadArgumentsGiveCodesAndPreciseTexts) {
    // The expected texts contain 0x00b10001, the handle of this first connection. The failed open
    // in the table is given the same variable and must leave it alone, because later cases still
    // use it.
    uint32_t h = connect();
    struct Case {
        std::function<int32_t()> run;
        int32_t expected;
        const char* text;
    } cases[] = {
        {[&] { return BRQ_IO_Close(0x1234); }, QSIM_ERR_HANDLE,
         "BRQ_IO_Close(h=0x00001234): no open connection with this handle"},
        {[&] { return BRQ_IO_Send_V2(h, 0, 0, nullptr, 4, nullptr); }, QSIM_ERR_PARAM,
         "BRQ_IO_Send_V2(h=0x00b10001): null buffer for 4 bytes"},
        {[&] { return BRQ_IO_Send_V2(h, 0, 0, "", 65561, nullptr); }, QSIM_ERR_TOO_LARGE,
         "BRQ_IO_Send_V2(h=0x00b10001): 65561 bytes, at most 65560 fit a message"},
        {[&] { return BRQ_IO_Open(nullptr, "brq_io", &h); }, QSIM_ERR_PARAM,
         "BRQ_IO_Open: null location"},
        {[&] { return BRQ_IO_Local_Id(h, nullptr); }, QSIM_ERR_PARAM,
         "BRQ_IO_Local_Id(h=0x00b10001): null id slot"},
        {[&] { return BRQ_IO_Get_State(0x77, nullptr); }, QSIM_ERR_HANDLE,
         "BRQ_IO_Get_State(h=0x00000077): no open connection with this handle"},
        {[&] { return BRQ_IO_Load_Application(h, "no_such_image.bin", 0); }, QSIM_ERR_IMAGE, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, c.run());
        // The case without a text must stay last. Its message ends in a reason that is not fixed,
        // so only the beginning is compared after the loop, while it is still the latest error.
        if (c.text) {
            EXPECT_STREQ(c.text, BRQ_Get_Error()) << c.text;
        }
    }
    EXPECT_EQ(0u, std::string(BRQ_Get_Error())
                      .find("BRQ_IO_Load_Application(h=0x00b10001): cannot open firmware image "
                            "'no_such_image.bin': "))
        << BRQ_Get_Error();
}

TEST_F(SimTest, MessageLargerThanCapacityIsDroppedWithError) {
    uint32_t h = connect();
    Bytes big(100, 0x5A);
    ASSERT_EQ(0, qsim_queue_message(h, 9, big.data(), 100));
    ASSERT_EQ(0, qsim_queue_message(h, 10, big.data(), 3));
    // The first message has 100 bytes and the buffer 64. It is removed rather than kept at the
    // head, so the next receive gets type 10 instead of failing on it again.
    Received r = receive(h, 64);
    EXPECT_EQ(QSIM_ERR_TOO_LARGE, r.result);
    EXPECT_STREQ("BRQ_IO_Receive(h=0x00b10001): message of 100 bytes dropped, capacity 64",
                 BRQ_Get_Error());
    r = receive(h, 64);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(10u, r.type);
    EXPECT_TRUE(same_bytes({0x5A, 0x5A, 0x5A}, r.bytes));
}

TEST_F(SimTest, TooManyConnections) {
    uint32_t h = 0;
    for (int i = 0; i < QSIM_MAX_CONNECTIONS; ++i) ASSERT_EQ(0, BRQ_IO_Open("qlx770:1", "brq_io", &h));
    // The failed open leaves h as it was, so the close below frees the last connection that did
    // open.
    EXPECT_EQ(QSIM_ERR_TOO_MANY, BRQ_IO_Open("qlx770:1", "brq_io", &h));
    EXPECT_EQ(0, BRQ_IO_Close(h));
    // Takes the slot just freed. A connection made from two numbers shows them as its location.
    EXPECT_EQ(0, BRQ_IO_Create(1, 2, &h));
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_STREQ("create:1,2", info.location);
}
