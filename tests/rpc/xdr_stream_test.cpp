// The memory stream: cursor, remaining and position rules, and the word
// transfers in both byte orders.
#include "xdr_test_support.h"

using namespace xdr_test;

namespace {

// Drives the in-memory XDR stream routine by routine and reads the stream record's fields after
// each step. The helper pairs a zeroed 16-byte buffer with a stream over its first `size` bytes,
// so `size` must not exceed 16, and a copy of it would still point into the first object's buffer.
// The tests tie three quantities together: the cursor stays put on failure, a failed transfer
// still lowers remaining, and the end that setpos honours is the cursor plus remaining. Tests that
// compare the bytes of words set the process-wide byte order first.
struct Stream {
    uint8_t buffer[16] = {};
    XdrStream xdrs{};
    explicit Stream(uint32_t size, XdrOp op = XDR_OP_ENCODE) { xdrmem_create(&xdrs, buffer, size, op); }
    int32_t offset() const { return int32_t(xdrs.cursor - buffer); }
};

TEST(XdrMemStream, CreateSetsCursorBaseRemainingAndKeepsCallerFields) {
    uint8_t buffer[8];
    XdrStream xdrs;
    int marker = 0;
    xdrs.reserved = &marker;
    xdrs.user_data = &buffer;
    xdrmem_create(&xdrs, buffer, 8, XDR_OP_DECODE);
    EXPECT_EQ(XDR_OP_DECODE, xdrs.op);
    EXPECT_EQ(buffer, xdrs.cursor);
    EXPECT_EQ(buffer, xdrs.base);
    EXPECT_EQ(8, xdrs.remaining);
    EXPECT_EQ(&marker, xdrs.reserved);
    EXPECT_EQ(static_cast<void*>(&buffer), xdrs.user_data);
    xdrmem_destroy(&xdrs);
}

TEST(XdrMemStream, ThirdWordOfAnEightByteStreamFailsAndExhaustsIt) {
    use_network_order();
    Stream s(8);
    const uint32_t a = 0x01020304, b = 0xA0B0C0D0, c = 0xFFFFFFFF;
    EXPECT_EQ(1, xdrmem_putlong(&s.xdrs, &a));
    EXPECT_EQ(1, xdrmem_putlong(&s.xdrs, &b));
    // Remaining runs 8, 4, 0, -4: the refused word is still subtracted, while the cursor stays at
    // 8.
    EXPECT_EQ(0, xdrmem_putlong(&s.xdrs, &c));
    EXPECT_EQ(-4, s.xdrs.remaining);
    EXPECT_EQ(8u, xdrmem_getpos(&s.xdrs));
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0}, s.buffer, 10));
    // Once remaining is negative even a transfer of zero bytes is refused, so a caller can't miss
    // an earlier failure.
    EXPECT_EQ(0, xdrmem_putbytes(&s.xdrs, s.buffer, 0));
    EXPECT_EQ(0, xdrmem_getbytes(&s.xdrs, s.buffer, 0));
    uint32_t word = 7;
    EXPECT_EQ(0, xdrmem_getlong(&s.xdrs, &word));
    EXPECT_EQ(7u, word);
    EXPECT_EQ(8u, xdrmem_getpos(&s.xdrs));
}

TEST(XdrMemStream, WordOrderFollowsTheFlagAtEachTransfer) {
    Stream s(16);
    const uint32_t value = 0x01020304;
    use_little_endian();
    ASSERT_EQ(1, xdrmem_putlong(&s.xdrs, &value));
    use_network_order();
    ASSERT_EQ(1, xdrmem_putlong(&s.xdrs, &value));
    EXPECT_TRUE(same_bytes({4, 3, 2, 1, 1, 2, 3, 4}, s.buffer, 8));

    XdrStream in;
    // Both reads use network order, so the word stored as 04 03 02 01 comes back as 0x04030201.
    xdrmem_create(&in, s.buffer, 8, XDR_OP_DECODE);
    uint32_t first = 0, second = 0;
    ASSERT_EQ(1, xdrmem_getlong(&in, &first));
    ASSERT_EQ(1, xdrmem_getlong(&in, &second));
    EXPECT_EQ(0x04030201u, first);
    EXPECT_EQ(0x01020304u, second);
}

TEST(XdrMemStream, ByteTransfersCopyAsTheyLieAndFailWithoutCopying) {
    use_network_order();
    Stream s(6);
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_EQ(1, xdrmem_putbytes(&s.xdrs, data, 3));
    EXPECT_EQ(3, s.xdrs.remaining);
    // Four bytes are asked for with three left: remaining becomes 3 - 4 = -1 and not even the
    // three that fit are copied.
    EXPECT_EQ(0, xdrmem_putbytes(&s.xdrs, data + 3, 4));
    EXPECT_EQ(-1, s.xdrs.remaining);
    EXPECT_EQ(3, s.offset());
    EXPECT_TRUE(same_bytes({1, 2, 3, 0, 0, 0}, s.buffer, 6));

    Stream in(6, XDR_OP_DECODE);
    std::memcpy(in.buffer, data, 6);
    uint8_t out[6] = {};
    EXPECT_EQ(1, xdrmem_getbytes(&in.xdrs, out, 5));
    EXPECT_EQ(0, xdrmem_getbytes(&in.xdrs, out, 2));
    EXPECT_EQ(-1, in.xdrs.remaining);
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 5, 0}, out, 6));
}

// A length word of the peer's may be near 2^32: remaining must stay
// negative, not wrap around to a usable size.
TEST(XdrMemStream, HugeFailedLengthsLeaveTheStreamExhausted) {
    Stream s(8);
    uint8_t sink[8];
    // In plain 32-bit arithmetic 8 - 0xFFFFFFFF would wrap to 9, a usable size larger than the
    // buffer.
    EXPECT_EQ(0, xdrmem_getbytes(&s.xdrs, sink, 0xFFFFFFFFu));
    EXPECT_LT(s.xdrs.remaining, 0);
    EXPECT_EQ(0, xdrmem_getbytes(&s.xdrs, sink, 0xFFFFFFFFu));
    EXPECT_EQ(0, xdrmem_putbytes(&s.xdrs, sink, 0x80000000u));
    EXPECT_LT(s.xdrs.remaining, 0);
    const uint32_t word = 1;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(0, xdrmem_putlong(&s.xdrs, &word));
    EXPECT_EQ(0, s.offset());
    // The failed lengths add up to far more than 32 bits can hold below zero, so remaining must
    // stop at INT32_MIN.
    EXPECT_EQ(INT32_MIN, s.xdrs.remaining);
}

TEST(XdrMemStream, SetposWithinTheEndSucceedsAndBeyondItChangesNothing) {
    Stream s(8);
    s.xdrs.op = XDR_OP_DECODE;
    EXPECT_EQ(1, xdrmem_setpos(&s.xdrs, 8));
    EXPECT_EQ(0, s.xdrs.remaining);
    EXPECT_EQ(8, s.offset());
    EXPECT_EQ(0, xdrmem_setpos(&s.xdrs, 9));
    EXPECT_EQ(0, s.xdrs.remaining);
    EXPECT_EQ(8, s.offset());
    EXPECT_EQ(0, xdrmem_setpos(&s.xdrs, 0xFFFFFFFFu));
    EXPECT_EQ(1, xdrmem_setpos(&s.xdrs, 0));
    EXPECT_EQ(s.buffer, s.xdrs.cursor);
    EXPECT_EQ(8, s.xdrs.remaining);
    EXPECT_EQ(XDR_OP_DECODE, s.xdrs.op);
    EXPECT_EQ(1, xdrmem_setpos(&s.xdrs, 5));
    EXPECT_EQ(3, s.xdrs.remaining);
    EXPECT_EQ(5u, xdrmem_getpos(&s.xdrs));
}

// After a failed transfer the end lies short of the buffer by what failed.
TEST(XdrMemStream, SetposAfterAFailureUsesTheShortenedEnd) {
    Stream s(8);
    const uint32_t word = 0;
    ASSERT_EQ(1, xdrmem_putlong(&s.xdrs, &word));
    ASSERT_EQ(1, xdrmem_putlong(&s.xdrs, &word));
    ASSERT_EQ(0, xdrmem_putlong(&s.xdrs, &word));  // remaining -4, end at 4
    EXPECT_EQ(0, xdrmem_setpos(&s.xdrs, 8));
    EXPECT_EQ(-4, s.xdrs.remaining);
    // Position 4 is the shortened end, 8 + (-4). The move sets remaining to 0 and keeps that end,
    // so position 1 then leaves 3.
    EXPECT_EQ(1, xdrmem_setpos(&s.xdrs, 4));
    EXPECT_EQ(0, s.xdrs.remaining);
    EXPECT_EQ(1, xdrmem_setpos(&s.xdrs, 1));
    EXPECT_EQ(3, s.xdrs.remaining);

    Stream huge(8);
    uint8_t sink[4];
    ASSERT_EQ(0, xdrmem_getbytes(&huge.xdrs, sink, 0xFFFFFFFFu));
    // The huge length puts the end before the base, so not even position 0 is reachable.
    EXPECT_EQ(0, xdrmem_setpos(&huge.xdrs, 0));
}

TEST(XdrMemStream, InlineReservesBytesOrReturnsNullChangingNothing) {
    Stream s(8);
    uint8_t* first = xdrmem_inline(&s.xdrs, 3);
    ASSERT_EQ(s.buffer, first);
    EXPECT_EQ(3, s.offset());
    EXPECT_EQ(5, s.xdrs.remaining);
    EXPECT_EQ(nullptr, xdrmem_inline(&s.xdrs, 6));
    EXPECT_EQ(3, s.offset());
    EXPECT_EQ(5, s.xdrs.remaining);
    EXPECT_EQ(nullptr, xdrmem_inline(&s.xdrs, 0xFFFFFFFFu));
    EXPECT_EQ(s.buffer + 3, xdrmem_inline(&s.xdrs, 5));
    EXPECT_EQ(0, s.xdrs.remaining);
    // At the end a request for zero bytes still gives a pointer, so null keeps meaning failure.
    EXPECT_EQ(s.buffer + 8, xdrmem_inline(&s.xdrs, 0));
}

}  // namespace
