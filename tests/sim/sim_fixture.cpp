/*
 * Wraps the BRQ_IO entry points in helpers that talk to a simulator reset before and after a test.
 * open() loads an image, connect() adds the handshake and stores the client id from its answer,
 * and send_port0() puts that id in front of a message, so it needs connect() first or an id set by
 * the test. send() and receive() hand back the result for the caller to judge, while call()
 * expects both to succeed.
 */
#include "sim_fixture.h"

void SimTest::SetUp() { qsim_reset(); }
void SimTest::TearDown() { qsim_reset(); }

uint32_t SimTest::open(const char* image) {
    uint32_t h = 0;
    EXPECT_EQ(0, BRQ_IO_Open("qlx770:3", "brq_io", &h)) << BRQ_Get_Error();
    EXPECT_EQ(0, BRQ_IO_Load_Application(h, image, 0x770)) << BRQ_Get_Error();
    return h;
}

uint32_t SimTest::connect(const char* image) {
    uint32_t h = open(image);
    EXPECT_EQ(0, send(h, 0, le32(0xECCCECCC)));
    Received r = receive(h);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ(1u, r.type);
    EXPECT_EQ(4u, r.length);
    if (r.bytes.size() == 4) client_id = r.bytes[0] | r.bytes[1] << 8 | r.bytes[2] << 16 | uint32_t(r.bytes[3]) << 24;
    return h;
}

int32_t SimTest::send(uint32_t h, uint32_t type, const Bytes& bytes) {
    uint32_t sent = 0xDEAD;
    int32_t r = BRQ_IO_Send_V2(h, 0, type, bytes.data(), uint32_t(bytes.size()), &sent);
    if (r == 0) {
        EXPECT_EQ(bytes.size(), sent);
    }
    return r;
}

int32_t SimTest::send_port0(uint32_t h, const Bytes& body) {
    return send(h, 0, cat({le32(client_id), body}));
}

Received SimTest::receive(uint32_t h, uint32_t capacity) {
    Received r;
    // A capacity of 0 still gets a one-byte buffer, so the pointer passed on is a real one.
    Bytes buffer(capacity ? capacity : 1);
    uint32_t sender = 7;
    r.result = BRQ_IO_Receive(h, &sender, &r.type, buffer.data(), capacity, &r.length, -1);
    if (r.result == 0) {
        buffer.resize(r.length < capacity ? r.length : capacity);
        r.bytes = buffer;
    }
    return r;
}

Received SimTest::call(uint32_t h, const Bytes& header_and_args) {
    EXPECT_EQ(0, send_port0(h, header_and_args)) << BRQ_Get_Error();
    Received r = receive(h);
    EXPECT_EQ(0, r.result) << BRQ_Get_Error();
    return r;
}
