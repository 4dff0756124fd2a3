// The primitives, byte for byte in both orders, and their answers to FREE,
// unknown operations and short streams.
#include <cmath>

#include "xdr_test_support.h"

using namespace xdr_test;

namespace {

// Runs the XDR primitives through tables of rows, each pairing a routine with an object and the
// bytes expected on the wire. Object is an 8-byte holder for a value's in-memory bytes, so one
// loop can drive routines for types of different widths. The shared rows feed the encode and
// decode checks in both byte orders, and also the checks that freeing, unknown operations and
// short streams change nothing. Byte order is set outside the stream, so tests that depend on it
// choose it before they touch one.
struct Object {
    uint8_t bytes[8] = {};
    // T must be trivially copyable and at most 8 bytes wide. Shorter values leave the remaining
    // bytes zero.
    template <typename T>
    static Object of(T value) {
        Object object;
        std::memcpy(object.bytes, &value, sizeof value);
        return object;
    }
};

// The object_size member is the width of the value in memory, not on the wire: a short has 2 here
// but travels as 4 bytes.
struct PrimitiveRow {
    const char* name;
    XdrProc routine;
    size_t object_size;
    Object object;
    Bytes network;
    Bytes little_endian;
    bool round_trips;  // decoding the encoding gives the object back
};

// Built once and shared, so tests copy an object before handing it to a routine. Byte order
// applies within a 32-bit word, while a double's low word goes first in both orders: 1.0 is
// 0x3FF0000000000000, so four zero bytes precede 3F F0 00 00 in network order. The bool row
// holding 7 cannot round-trip because it is sent as 1.
const std::vector<PrimitiveRow>& primitive_rows() {
    static const std::vector<PrimitiveRow> rows = {
        {"int 0x01020304", xdr_int, 4, Object::of<int32_t>(0x01020304), {1, 2, 3, 4}, {4, 3, 2, 1}, true},
        {"int -1", xdr_int, 4, Object::of<int32_t>(-1), {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"u_int 0x80000001", xdr_u_int, 4, Object::of<uint32_t>(0x80000001u), {0x80, 0, 0, 1}, {1, 0, 0, 0x80}, true},
        {"uint32_t 0xDEADBEEF", xdr_uint32_t, 4, Object::of<uint32_t>(0xDEADBEEFu),
         {0xDE, 0xAD, 0xBE, 0xEF}, {0xEF, 0xBE, 0xAD, 0xDE}, true},
        {"enum 2", xdr_enum, 4, Object::of<int32_t>(2), {0, 0, 0, 2}, {2, 0, 0, 0}, true},
        {"bool 7 sends 1", xdr_bool, 4, Object::of<int32_t>(7), {0, 0, 0, 1}, {1, 0, 0, 0}, false},
        {"bool 0", xdr_bool, 4, Object::of<int32_t>(0), {0, 0, 0, 0}, {0, 0, 0, 0}, true},
        {"short -2 sign-extends", xdr_short, 2, Object::of<int16_t>(-2), {0xFF, 0xFF, 0xFF, 0xFE},
         {0xFE, 0xFF, 0xFF, 0xFF}, true},
        {"short 0x7FFF", xdr_short, 2, Object::of<int16_t>(0x7FFF), {0, 0, 0x7F, 0xFF}, {0xFF, 0x7F, 0, 0}, true},
        {"u_short 0xFFFE zero-extends", xdr_u_short, 2, Object::of<uint16_t>(0xFFFE), {0, 0, 0xFF, 0xFE},
         {0xFE, 0xFF, 0, 0}, true},
        {"char 0x80 sign-extends", xdr_char, 1, Object::of<uint8_t>(0x80), {0xFF, 0xFF, 0xFF, 0x80},
         {0x80, 0xFF, 0xFF, 0xFF}, true},
        {"char 'A'", xdr_char, 1, Object::of<char>('A'), {0, 0, 0, 0x41}, {0x41, 0, 0, 0}, true},
        {"u_char 0xFF sign-extends too", xdr_u_char, 1, Object::of<uint8_t>(0xFF), {0xFF, 0xFF, 0xFF, 0xFF},
         {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"u_char 0x7F", xdr_u_char, 1, Object::of<uint8_t>(0x7F), {0, 0, 0, 0x7F}, {0x7F, 0, 0, 0}, true},
        {"float 1.0", xdr_float, 4, Object::of<float>(1.0f), {0x3F, 0x80, 0, 0}, {0, 0, 0x80, 0x3F}, true},
        {"double 1.0 low word first", xdr_double, 8, Object::of<double>(1.0), {0, 0, 0, 0, 0x3F, 0xF0, 0, 0},
         {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, true},
        {"double bits 0x0123456789ABCDEF", xdr_double, 8, Object::of<uint64_t>(0x0123456789ABCDEFull),
         {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, true},
    };
    return rows;
}

void check_encodings(Order order) {
    use_order(order);
    for (const PrimitiveRow& row : primitive_rows()) {
        SCOPED_TRACE(row.name);
        const Bytes& expected = order == Order::network ? row.network : row.little_endian;
        // Larger than the longest encoding, 8 bytes, so remaining must end at 8 after a one-word
        // value and at 4 after a double. The 0xAA fill exposes a byte that was counted but never
        // written.
        uint8_t buffer[12];
        std::memset(buffer, 0xAA, sizeof buffer);
        XdrStream xdrs;
        xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
        Object object = row.object;
        ASSERT_EQ(1, row.routine(&xdrs, object.bytes));
        EXPECT_TRUE(same_bytes(expected, buffer, xdrmem_getpos(&xdrs)));
        EXPECT_EQ(int32_t(sizeof buffer - expected.size()), xdrs.remaining);

        XdrStream in;
        // The stream holds exactly the encoding, so a routine reading too much fails and one
        // reading too little leaves remaining above 0.
        xdrmem_create(&in, buffer, uint32_t(expected.size()), XDR_OP_DECODE);
        Object decoded;
        // The pattern marks bytes the decode leaves alone. After a short, the last 6 of the 8 must
        // still be 0x5A.
        std::memset(decoded.bytes, 0x5A, sizeof decoded.bytes);
        ASSERT_EQ(1, row.routine(&in, decoded.bytes));
        EXPECT_EQ(0, in.remaining);
        if (row.round_trips) {
            EXPECT_TRUE(same_bytes(Bytes(row.object.bytes, row.object.bytes + row.object_size),
                                   decoded.bytes, row.object_size));
        }
        // Nothing beyond the object's own size is written.
        EXPECT_TRUE(same_bytes(Bytes(8 - row.object_size, 0x5A), decoded.bytes + row.object_size,
                               8 - row.object_size));
    }
}

TEST(XdrPrimitives, EncodeAndDecodeInNetworkOrder) { check_encodings(Order::network); }
TEST(XdrPrimitives, EncodeAndDecodeLeastSignificantByteFirst) { check_encodings(Order::little_endian); }

// The word is given as a number and is laid out on the wire by the test, most significant byte
// first.
struct DecodeRow {
    const char* name;
    XdrProc routine;
    uint32_t word;
    size_t object_size;
    Object expected;
};

// Narrow types keep the low bits and drop the rest without failing: 0x00012345 becomes the short
// 0x2345, and 0x000001FF becomes the char 0xFF. A bool turns any nonzero word into 1, so
// 0x80000000 must not be lost by looking at the low bits only.
TEST(XdrPrimitives, DecodeCutsWordsWithoutRangeChecks) {
    use_network_order();
    const DecodeRow rows[] = {
        {"short from 0x00012345", xdr_short, 0x00012345u, 2, Object::of<int16_t>(0x2345)},
        {"short from 0x0000FFFF", xdr_short, 0x0000FFFFu, 2, Object::of<int16_t>(-1)},
        {"u_short from 0x12345678", xdr_u_short, 0x12345678u, 2, Object::of<uint16_t>(0x5678)},
        {"u_char from 0x12345678", xdr_u_char, 0x12345678u, 1, Object::of<uint8_t>(0x78)},
        {"char from 0x000001FF", xdr_char, 0x000001FFu, 1, Object::of<uint8_t>(0xFF)},
        {"bool from 5", xdr_bool, 5u, 4, Object::of<int32_t>(1)},
        {"bool from 0x80000000", xdr_bool, 0x80000000u, 4, Object::of<int32_t>(1)},
        {"enum from 0xFFFFFFFF", xdr_enum, 0xFFFFFFFFu, 4, Object::of<int32_t>(-1)},
    };
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        const uint8_t wire[4] = {uint8_t(row.word >> 24), uint8_t(row.word >> 16), uint8_t(row.word >> 8),
                                 uint8_t(row.word)};
        XdrStream xdrs;
        // The cast is needed because xdrmem_create takes a pointer to writable bytes for both
        // directions.
        xdrmem_create(&xdrs, const_cast<uint8_t*>(wire), 4, XDR_OP_DECODE);
        Object decoded;
        ASSERT_EQ(1, row.routine(&xdrs, decoded.bytes));
        EXPECT_TRUE(same_bytes(Bytes(row.expected.bytes, row.expected.bytes + row.object_size),
                               decoded.bytes, row.object_size));
    }
}

// FREE: 1, nothing moves. Unknown operations: 0, nothing moves. A stream too
// short: 0, the object as it was.
TEST(XdrPrimitives, FreeUnknownOperationsAndShortStreamsMoveNothing) {
    use_network_order();
    for (const PrimitiveRow& row : primitive_rows()) {
        SCOPED_TRACE(row.name);
        // 2 is the free operation and the only one here that returns 1. 0x80000000 would be
        // negative if the operation were compared as a signed number.
        for (uint32_t op : {2u, 3u, 7u, 0x80000000u}) {
            uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
            XdrStream xdrs;
            xdrmem_create(&xdrs, buffer, 8, XDR_OP_ENCODE);
            // The stream is created with a valid operation and then overwritten, so the value
            // under test reaches the routine itself.
            set_op(&xdrs, op);
            Object object = row.object;
            EXPECT_EQ(op == 2u ? 1 : 0, row.routine(&xdrs, object.bytes)) << "op " << op;
            EXPECT_EQ(buffer, xdrs.cursor);
            EXPECT_EQ(8, xdrs.remaining);
            EXPECT_TRUE(same_bytes(Bytes(8, 9), buffer, 8));
            EXPECT_TRUE(same_bytes(Bytes(row.object.bytes, row.object.bytes + 8), object.bytes, 8));
        }
        uint8_t wire[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        XdrStream xdrs;
        // One byte less than the encoding needs: 3 for one-word values, 7 for doubles. With 7 the
        // first word of a double still fits, and the object must stay unchanged all the same.
        xdrmem_create(&xdrs, wire, uint32_t(row.network.size()) - 1, XDR_OP_DECODE);
        Object object = row.object;
        EXPECT_EQ(0, row.routine(&xdrs, object.bytes));
        EXPECT_TRUE(same_bytes(Bytes(row.object.bytes, row.object.bytes + 8), object.bytes, 8));
    }
}

TEST(XdrPrimitives, VoidSucceedsWhateverItIsGiven) {
    XdrStream xdrs;
    xdrmem_create(&xdrs, nullptr, 0, XDR_OP_DECODE);
    // Operation 77, an empty stream and even a null stream make no difference, so xdr_void cannot
    // depend on its arguments.
    set_op(&xdrs, 77);
    EXPECT_EQ(1, xdr_void(&xdrs, nullptr));
    EXPECT_EQ(1, xdr_void(nullptr, nullptr));
}

// The first half moves, the second does not fit: 0, cursor 4 further on, and
// a decode leaves the double as it was.
TEST(XdrPrimitives, DoubleStopsAtAFailedSecondWord) {
    use_network_order();
    uint8_t buffer[4] = {};
    XdrStream out;
    xdrmem_create(&out, buffer, 4, XDR_OP_ENCODE);
    double value = 1.5;
    EXPECT_EQ(0, xdr_double(&out, &value));
    EXPECT_EQ(4u, xdrmem_getpos(&out));
    // Each word is charged to remaining before the check: 4 - 4 = 0 lets the first through, 0 - 4
    // = -4 refuses the second. The charge is not given back, so remaining has to be signed, while
    // the position stays at 4.
    EXPECT_EQ(-4, out.remaining);

    uint8_t wire[4] = {1, 2, 3, 4};
    XdrStream in;
    xdrmem_create(&in, wire, 4, XDR_OP_DECODE);
    // A value the wire bytes could not produce by chance, so a half-written double would show. The
    // routine may store its result only once both words have arrived.
    double target = -3.25;
    EXPECT_EQ(0, xdr_double(&in, &target));
    EXPECT_EQ(-3.25, target);
    EXPECT_EQ(4u, xdrmem_getpos(&in));
}

}  // namespace
