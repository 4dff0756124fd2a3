// RPC calls to the probe's objects: lookups, echoes, arithmetic, target
// memory through object 0, the status codes, and the probe calling the host.
#include "sim_fixture.h"

namespace {

const uint16_t HOST_PORT = 0x51;  // the first connection's local id

}  // namespace

TEST_F(SimTest, LookupFindsObjectsByNameAndTag) {
    uint32_t h = connect();
    struct Case {
        const char* name;
        uint32_t tag;
        uint32_t id;
    } cases[] = {
        {"kelpo", 0, 1}, {"echo", 0, 2}, {"arith", 0, 3}, {"caller", 0, 4},
        {"varpconnection", 0, 0}, {"kelpo", 1, 0xFFFF}, {"nothing", 0, 0xFFFF}, {"", 0, 0xFFFF},
    };
    uint16_t sequence = 40;
    for (const Case& c : cases) {
        Received r = call(h, cat({call_header(0, 2, HOST_PORT, sequence), xdr_text(c.name),
                                  be32(c.tag)}));
        EXPECT_EQ(HOST_PORT, r.type) << c.name;
        EXPECT_TRUE(same_bytes(cat({reply_header(0, sequence), be32(0), be32(c.id)}), r.bytes))
            << c.name;
        ++sequence;
    }
}

TEST_F(SimTest, EchoAndArithmeticMethods) {
    uint32_t h = connect();
    struct Case {
        const char* what;
        Bytes call;
        Bytes reply;
    } cases[] = {
        {"echo u32", cat({call_header(2, 0, HOST_PORT, 1), be32(0xA1B2C3D4)}),
         cat({reply_header(0, 1), be32(0xA1B2C3D4)})},
        {"echo string", cat({call_header(2, 1, HOST_PORT, 2), xdr_text("hello")}),
         cat({reply_header(0, 2), {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0}})},
        {"echo empty block", cat({call_header(2, 2, HOST_PORT, 3), be32(0)}),
         cat({reply_header(0, 3), be32(0)})},
        {"echo block", cat({call_header(2, 2, HOST_PORT, 0xFFFF), {0, 0, 0, 4, 1, 2, 3, 4}}),
         cat({reply_header(0, 0xFFFF), {0, 0, 0, 4, 1, 2, 3, 4}})},
        {"add", cat({call_header(3, 0, HOST_PORT, 5), be32(0xFFFFFFFF), be32(3)}),
         cat({reply_header(0, 5), be32(2)})},
        {"divide", cat({call_header(3, 1, HOST_PORT, 6), be32(uint32_t(-9)), be32(2)}),
         cat({reply_header(0, 6), be32(uint32_t(-4))})},
        {"divide by zero", cat({call_header(3, 1, HOST_PORT, 7), be32(1), be32(0)}),
         reply_header(4, 7)},
        {"multiply", cat({call_header(3, 2, HOST_PORT, 8), be32(6), be32(7)}),
         cat({reply_header(0, 8), be32(42)})},
        {"scan idcode", call_header(1, 0, HOST_PORT, 9), cat({reply_header(0, 9), be32(0x1077002F)})},
        {"object 0 method 3", cat({call_header(0, 3, HOST_PORT, 10), xdr_text("AB"), be32(3), be32(4)}),
         cat({reply_header(0, 10), be32(0), be32(0x41 + 0x42 + 12)})},
        {"unknown object", cat({call_header(25, 0, HOST_PORT, 11), be32(1)}), reply_header(1, 11)},
        {"bad method", call_header(2, 9, HOST_PORT, 12), reply_header(2, 12)},
        {"object 0 bad method", call_header(0, 9, HOST_PORT, 13), reply_header(2, 13)},
        {"args missing", call_header(2, 0, HOST_PORT, 14), reply_header(3, 14)},
        {"string longer than the message", cat({call_header(2, 1, HOST_PORT, 15), be32(9), be32(0)}),
         reply_header(3, 15)},
        {"length 0xFFFFFFFF does not wrap", cat({call_header(2, 2, HOST_PORT, 18), be32(0xFFFFFFFF), be32(0)}),
         reply_header(3, 18)},
        {"no-reply method with bad args still answers", call_header(0, 7, HOST_PORT, 16),
         reply_header(3, 16)},
        {"u16 out of range", cat({call_header(0, 1, HOST_PORT, 17), be32(0x10000)}),
         reply_header(3, 17)},
    };
    for (const Case& c : cases) {
        Received r = call(h, c.call);
        EXPECT_EQ(HOST_PORT, r.type) << c.what;
        EXPECT_TRUE(same_bytes(c.reply, r.bytes)) << c.what;
    }
}

TEST_F(SimTest, ConnectionServiceRegisterAndTargetMemory) {
    uint32_t h = connect();
    // Method 1 sets the register, method 0 reads it; neither 1 nor 4/5/7/8 reply.
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 1, HOST_PORT, 1), be32(0xBEEF)})));
    EXPECT_EQ(-9, receive(h).result);
    Received r = call(h, call_header(0, 0, HOST_PORT, 2));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 2), be32(0), be32(0xBEEF)}), r.bytes));

    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 4, HOST_PORT, 3), {0, 0, 0, 3, 7, 8, 9, 0},
                                    be32(0x100)})));
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 5, HOST_PORT, 4), be32(0x103), be32(2), be32(0x1EE)})));
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 8, HOST_PORT, 5), be32(0x108), be32(0x11223344)})));
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 7, HOST_PORT, 6), be32(0xC0DE)})));
    EXPECT_EQ(-9, receive(h).result);
    r = call(h, cat({call_header(0, 6, HOST_PORT, 7), be32(0x100), be32(12)}));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 7), be32(12),
                                {7, 8, 9, 0xEE, 0xEE, 0, 0, 0, 0x44, 0x33, 0x22, 0x11}}),
                           r.bytes));
    uint8_t direct[3] = {};
    ASSERT_EQ(0, qsim_read_memory(h, 0x100, direct, 3));
    EXPECT_TRUE(same_bytes({7, 8, 9}, Bytes(direct, direct + 3)));
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0xC0DEu, info.control_word);

    // Reads outside the memory or above the host's 1024-byte limit: status 4.
    r = call(h, cat({call_header(0, 6, HOST_PORT, 8), be32(0xFFFC), be32(8)}));
    EXPECT_TRUE(same_bytes(reply_header(4, 8), r.bytes));
    r = call(h, cat({call_header(0, 6, HOST_PORT, 9), be32(0), be32(1025)}));
    EXPECT_TRUE(same_bytes(reply_header(4, 9), r.bytes));
    // A write outside is dropped and recorded.
    ASSERT_EQ(0, send_port0(h, cat({call_header(0, 8, HOST_PORT, 10), be32(0xFFFE), be32(1)})));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_REFUSED));
}

TEST_F(SimTest, ReplyGoesToTheCallersReplyPort) {
    uint32_t h = connect();
    Received r = call(h, cat({call_header(2, 0, 0x1234, 77), be32(5)}));
    EXPECT_EQ(0x1234u, r.type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 77), be32(5)}), r.bytes));
}

TEST_F(SimTest, ProbeCallsTheHostAndAnswersAfterTheHostReplies) {
    uint32_t h = connect();
    // caller.0: host object 6, method 3, await, arguments (one XDR word).
    Received r = call(h, cat({call_header(4, 0, HOST_PORT, 20), be32(6), be32(3), be32(1),
                              xdr_text(std::string("\0\0\0\x2a", 4))}));
    // The probe's call: object 6, method 3, direction 1, reply port 0x0E00, sequence 0.
    EXPECT_EQ(HOST_PORT, r.type);
    EXPECT_TRUE(same_bytes({6, 0, 3, 1, 0x00, 0x0E, 0, 0, 0, 0, 0, 0x2a}, r.bytes));
    EXPECT_EQ(-9, receive(h).result);  // nothing more until the host replies
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(1u, info.pending_calls);

    // The host replies to the probe port (no client id prefix).
    ASSERT_EQ(0, send(h, 0x0E00, cat({reply_header(0, 0), be32(99)})));
    r = receive(h);
    EXPECT_EQ(HOST_PORT, r.type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 20), be32(0), be32(4), be32(99)}), r.bytes));
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0u, info.pending_calls);
}

TEST_F(SimTest, HostConnectionServiceReissuesTheCallToTheProbePort) {
    uint32_t h = connect();
    // The probe asks host object 0 method 2 to look up "echo": the host's own
    // connection service puts the same call to the probe port.
    Bytes args = cat({xdr_text("echo"), be32(0)});
    Received r = call(h, cat({call_header(4, 0, HOST_PORT, 30), be32(0), be32(2), be32(1),
                              be32(uint32_t(args.size())), args}));
    EXPECT_TRUE(same_bytes(cat({{0, 0, 2, 1, 0x00, 0x0E, 0, 0}, args}), r.bytes));
    // Host object 0 re-issues it to port 0x0E00 with its own reply port.
    ASSERT_EQ(0, send(h, 0x0E00, cat({call_header(0, 2, HOST_PORT, 500), args})));
    r = receive(h);
    EXPECT_EQ(HOST_PORT, r.type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 500), be32(0), be32(2)}), r.bytes));
    // ...and answers the probe's call with what it got.
    ASSERT_EQ(0, send(h, 0x0E00, cat({reply_header(0, 0), be32(0), be32(2)})));
    r = receive(h);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 30), be32(0), be32(8), be32(0), be32(2)}), r.bytes));
}

TEST_F(SimTest, ProbeCallWithoutAwaitAndStrayReplies) {
    uint32_t h = connect();
    Received r = call(h, cat({call_header(4, 0, HOST_PORT, 1), be32(7), be32(0), be32(0), be32(0)}));
    EXPECT_TRUE(same_bytes({7, 0, 0, 1, 0x00, 0x0E, 0, 0}, r.bytes));
    r = receive(h);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(0), be32(0)}), r.bytes));
    // A reply nobody waits for, and one on port 0, are recorded and dropped.
    ASSERT_EQ(0, send(h, 0x0E00, reply_header(0, 0)));
    ASSERT_EQ(0, send_port0(h, reply_header(0, 0)));
    EXPECT_EQ(-9, receive(h).result);
    EXPECT_EQ(2u, qsim_event_kind_count(QSIM_EVENT_STRAY_REPLY));
}

TEST_F(SimTest, HostReplyWithOtherSequenceIsRecorded) {
    uint32_t h = connect();
    call(h, cat({call_header(4, 0, HOST_PORT, 1), be32(7), be32(0), be32(1), be32(0)}));
    ASSERT_EQ(0, send(h, 0x0E00, reply_header(5, 9)));
    Received r = receive(h);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(5), be32(0)}), r.bytes));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_SEQUENCE_MISMATCH));
}

TEST_F(SimTest, MalformedCallsAreRecorded) {
    uint32_t h = connect();
    ASSERT_EQ(0, send_port0(h, {2, 0, 0, 1}));                       // short body
    ASSERT_EQ(0, send_port0(h, {2, 0, 0, 7, 0x51, 0, 0, 0}));        // bad direction
    ASSERT_EQ(0, send(h, 0, {1, 2}));                                // no client id
    ASSERT_EQ(0, send(h, 0x3333, call_header(2, 0, HOST_PORT, 0)));  // nobody listens
    EXPECT_EQ(-9, receive(h).result);
    EXPECT_EQ(3u, qsim_event_kind_count(QSIM_EVENT_MALFORMED));
    EXPECT_EQ(1u, qsim_event_kind_count(QSIM_EVENT_UNROUTED));
}

// Whatever the host sends, the firmware reads only what it was given: random
// bodies after a valid client id and on the probe port, with the header
// bytes biased towards real objects, methods and directions.
TEST_F(SimTest, RandomMessagesAreHandledWithoutStraying) {
    uint32_t h = connect();
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (int i = 0; i < 3000; ++i) {
        Bytes body(next() % 40);
        for (uint8_t& b : body) b = uint8_t(next());
        if (body.size() >= 8) {
            body[0] = uint8_t(next() % 6);
            body[1] = 0;
            body[2] = uint8_t(next() % 10);
            body[3] = uint8_t(next() % 3);
            if (next() % 4 == 0) {
                body[4] = 0x51;
                body[5] = 0;
            }
        }
        ASSERT_EQ(0, i % 3 == 0 ? send(h, 0x0E00, body) : send_port0(h, body));
        for (Received r = receive(h); r.result == 0; r = receive(h)) ASSERT_GE(r.length, 4u);
    }
    qsim_connection_info info;
    ASSERT_EQ(0, qsim_get_connection(h, &info));
    EXPECT_EQ(0u, info.queued);
}
