// Decoding a nested record and freeing it leaves nothing allocated, also
// when the stream ends anywhere in the middle (LeakSanitizer checks it in the
// sanitizer build; the pointers are checked everywhere).
#include <random>
#include <string>

#include "xdr_test_support.h"

using namespace xdr_test;

namespace {

// Decodes a record holding a string, a counted byte block, two arrays, an optional double and a
// link to another record, then frees it and checks its pointers. One filter, xdr_record, serves
// encoding, decoding and freeing, and the stream's op picks which. The record tests set the byte
// order, start from a zeroed Record, decode, switch the same stream to XDR_OP_FREE and run the
// filter again, even after a failed decode. Their input is either a prefix of a valid two-record
// chain or random words; a separate test feeds a hand-written array of strings.
struct Record {
    int32_t id;
    char* name;
    XdrNetobj blob;
    uint32_t value_count;
    uint32_t* values;
    uint32_t name_count;
    char** names;
    double* measure;  // optional
    Record* next;     // optional
};

int32_t QLX_CALL xdr_record(XdrStream* xdrs, void* object);

int32_t QLX_CALL xdr_record(XdrStream* xdrs, void* object) {
    Record* r = static_cast<Record*>(object);
    // The call order is the wire order, and && stops at the first field that fails, so later
    // members keep what they held before the call. The free pass walks the same chain, so a field
    // answering 0 there would leave those after it unreleased.
    return xdr_int(xdrs, &r->id) && xdr_string(xdrs, &r->name, 64) && xdr_netobj(xdrs, &r->blob) &&
           xdr_array(xdrs, reinterpret_cast<void**>(&r->values), &r->value_count, 100, 4, xdr_u_int) &&
           xdr_array(xdrs, reinterpret_cast<void**>(&r->names), &r->name_count, 10, sizeof(char*),
                     xdr_wrapstring) &&
           xdr_pointer(xdrs, reinterpret_cast<void**>(&r->measure), sizeof(double), xdr_double) &&
           xdr_pointer(xdrs, reinterpret_cast<void**>(&r->next), sizeof(Record), xdr_record);
}

// Sees the outer record only: next is null by now, so nested records are out of reach here.
void expect_released(const Record& r) {
    EXPECT_EQ(nullptr, r.name);
    EXPECT_EQ(nullptr, r.blob.bytes);
    EXPECT_EQ(nullptr, r.values);
    EXPECT_EQ(nullptr, r.names);
    EXPECT_EQ(nullptr, r.measure);
    EXPECT_EQ(nullptr, r.next);
}

// Encodes in the byte order in force, so use_order must run first. What one record leaves empty
// (blob, values, names, measure, next) the other fills, so both cases are decoded. The chain takes
// 128 bytes: 56 for the first record, 72 for the second.
Bytes encoded_chain() {
    static char name_a[] = "first", name_b[] = "second-record", n1[] = "x", n2[] = "", n3[] = "zz";
    static uint8_t blob[5] = {1, 2, 3, 4, 5};
    static uint32_t values[3] = {10, 20, 30};
    static char* names[3] = {n1, n2, n3};
    static double measure = 2.5;
    static Record second = {2, name_b, {0, nullptr}, 0, nullptr, 3, names, &measure, nullptr};
    static Record first = {1, name_a, {5, blob}, 3, values, 0, nullptr, nullptr, &second};
    static uint8_t buffer[512];
    XdrStream xdrs;
    xdrmem_create(&xdrs, buffer, sizeof buffer, XDR_OP_ENCODE);
    EXPECT_EQ(1, xdr_record(&xdrs, &first));
    return Bytes(buffer, buffer + xdrmem_getpos(&xdrs));
}

void decode_every_prefix(Order order) {
    use_order(order);
    const Bytes wire = encoded_chain();
    Bytes copy = wire;
    // The full length is included and is the one size that must succeed. The last word read is the
    // second record's null link, so even a stream 1 byte short fails.
    for (size_t size = 0; size <= wire.size(); ++size) {
        SCOPED_TRACE("stream of " + std::to_string(size) + " bytes");
        // Zeroed so that pointers a cut-off decode never reached are null when the free pass meets
        // them.
        Record record{};
        XdrStream xdrs;
        xdrmem_create(&xdrs, copy.data(), uint32_t(size), XDR_OP_DECODE);
        const int32_t result = xdr_record(&xdrs, &record);
        EXPECT_EQ(size == wire.size() ? 1 : 0, result);
        if (result) {
            EXPECT_EQ(std::string("first"), record.name);
            ASSERT_NE(nullptr, record.next);
            EXPECT_EQ(std::string("second-record"), record.next->name);
            ASSERT_EQ(3u, record.next->name_count);
            EXPECT_EQ(std::string(""), record.next->names[1]);
            ASSERT_NE(nullptr, record.next->measure);
            EXPECT_EQ(2.5, *record.next->measure);
            EXPECT_EQ(30u, record.values[2]);
        }
        xdrs.op = XDR_OP_FREE;
        EXPECT_EQ(1, xdr_record(&xdrs, &record));
        expect_released(record);
    }
}

TEST(XdrDecodeFree, EveryTruncationOfANestedRecordFreesCleanlyNetworkOrder) {
    decode_every_prefix(Order::network);
}
TEST(XdrDecodeFree, EveryTruncationOfANestedRecordFreesCleanlyLittleEndian) {
    decode_every_prefix(Order::little_endian);
}

// Strings that decode as "no string" (size 0xFFFFFFFF) leave null elements
// in an array of strings, which the free pass skips.
TEST(XdrDecodeFree, NullStringsInsideAnArrayAreSkippedByTheFreePass) {
    use_network_order();
    uint8_t wire[] = {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1, 'q', 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    XdrStream xdrs;
    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_DECODE);
    char** strings = nullptr;
    uint32_t count = 0;
    // The limit of 3 equals the count on the wire, so the bound has to be inclusive.
    ASSERT_EQ(1, xdr_array(&xdrs, reinterpret_cast<void**>(&strings), &count, 3, sizeof(char*), xdr_wrapstring));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(nullptr, strings[0]);
    EXPECT_EQ(std::string("q"), strings[1]);
    EXPECT_EQ(nullptr, strings[2]);
    xdrs.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_array(&xdrs, reinterpret_cast<void**>(&strings), &count, 3, sizeof(char*), xdr_wrapstring));
    EXPECT_EQ(nullptr, strings);
}

// Streams of random words, mostly small so that lengths and counts often
// look plausible: whatever decodes, or fails half-way, the free pass releases.
TEST(XdrDecodeFree, RandomStreamsDecodeAndFreeCleanly) {
    use_network_order();
    // The fixed seed gives the same streams on each run, so a failing round can be repeated.
    std::mt19937 random(4506);
    for (int round = 0; round < 3000; ++round) {
        uint8_t wire[256];
        // Sizes run from 0 to 255, so many streams end inside a word.
        const uint32_t size = uint32_t(random() % sizeof wire);
        for (uint32_t i = 0; i + 3 < sizeof wire; i += 4) {
            const uint32_t word = random() % 4 == 0 ? uint32_t(random()) : uint32_t(random() % 6);
            wire[i] = uint8_t(word >> 24);
            wire[i + 1] = uint8_t(word >> 16);
            wire[i + 2] = uint8_t(word >> 8);
            wire[i + 3] = uint8_t(word);
        }
        Record record{};
        XdrStream xdrs;
        xdrmem_create(&xdrs, wire, size, XDR_OP_DECODE);
        // The result is ignored because success and failure are both legitimate for random input.
        xdr_record(&xdrs, &record);
        EXPECT_LE(xdrmem_getpos(&xdrs), size);
        xdrs.op = XDR_OP_FREE;
        EXPECT_EQ(1, xdr_record(&xdrs, &record));
        expect_released(record);
    }
}

}  // namespace
