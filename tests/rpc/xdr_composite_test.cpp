// The composite routines: exact bytes, the early answers, and the failures
// a peer's length words can cause.
#include <cstdlib>
#include <cstring>
#include <string>

#include "xdr_test_support.h"

using namespace xdr_test;

namespace {

// A 64-byte block with a memory stream over it. The stream holds a pointer into bytes, so a copied
// Buffer would still work on the first one's block. Tests instead copy only xdrs, which shares the
// block but has its own op, cursor and remaining.
struct Buffer {
    uint8_t bytes[64];
    XdrStream xdrs;
    // The stream can be told of fewer bytes than the block has, which is how tests make it run out
    // of room. Size must stay within 64. The fill marks bytes no routine has written: 0xAA still
    // there means untouched.
    explicit Buffer(XdrOp op, uint32_t size = 64, uint8_t fill = 0xAA) {
        std::memset(bytes, fill, sizeof bytes);
        xdrmem_create(&xdrs, bytes, size, op);
    }
    // The stream is exactly as long as the wire bytes, so reading one word too many fails rather
    // than meeting fill. Copying after the stream is created is fine, because creation only
    // records where the bytes lie. The wire must fit in 64 bytes.
    Buffer(XdrOp op, const Bytes& wire) : Buffer(op, uint32_t(wire.size())) {
        std::memcpy(bytes, wire.data(), wire.size());
    }
    uint32_t used() { return xdrmem_getpos(&xdrs); }
    // The bytes from the start of the block up to the cursor. After a failed call this is whatever
    // was moved before the failure.
    Bytes written() { return Bytes(bytes, bytes + used()); }
};

TEST(XdrOpaque, PadsToAWholeWord) {
    use_network_order();
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    Buffer five(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_opaque(&five.xdrs, const_cast<uint8_t*>(data), 5));
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 5, 0, 0, 0}, five.written()));
    Buffer four(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_opaque(&four.xdrs, const_cast<uint8_t*>(data), 4));
    EXPECT_TRUE(same_bytes({1, 2, 3, 4}, four.written()));
    // A zero length answers 1 before the op, the null data pointer or the empty stream matters, so
    // even op 3 succeeds.
    for (uint32_t op : {0u, 1u, 2u, 3u}) {
        Buffer none(XDR_OP_ENCODE, 0);
        set_op(&none.xdrs, op);
        EXPECT_EQ(1, xdr_opaque(&none.xdrs, nullptr, 0)) << "op " << op;
    }
    // The data fits, the pad does not: the data is written and the call fails.
    Buffer tight(XDR_OP_ENCODE, 6);
    // Five data bytes leave 1 of the 6, while the pad needs 3. The last byte keeps its 0xAA, so no
    // part of the pad is written.
    EXPECT_EQ(0, xdr_opaque(&tight.xdrs, const_cast<uint8_t*>(data), 5));
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 5, 0xAA}, tight.bytes, 6));

    Buffer in(XDR_OP_DECODE, {9, 8, 7, 6, 5, 0x11, 0x22, 0x33});  // pad values ignored
    uint8_t out[5] = {};
    ASSERT_EQ(1, xdr_opaque(&in.xdrs, out, 5));
    EXPECT_EQ(8u, in.used());
    EXPECT_TRUE(same_bytes({9, 8, 7, 6, 5}, out, 5));
}

TEST(XdrString, EncodesLengthCharactersAndPadInBothOrders) {
    char text[] = "abc";
    char* string = text;
    use_network_order();
    Buffer net(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_string(&net.xdrs, &string, 10));
    EXPECT_TRUE(same_bytes({0, 0, 0, 3, 'a', 'b', 'c', 0}, net.written()));
    // A null string encodes just like an empty one: a length word of 0 and nothing after it. The
    // receiver cannot tell the two apart.
    char* null_string = nullptr;
    Buffer empty(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_string(&empty.xdrs, &null_string, 10));
    EXPECT_TRUE(same_bytes({0, 0, 0, 0}, empty.written()));
    Buffer too_long(XDR_OP_ENCODE);
    // Three characters against a maximum of 2.
    EXPECT_EQ(0, xdr_string(&too_long.xdrs, &string, 2));

    use_little_endian();
    Buffer le(XDR_OP_ENCODE);
    // xdr_wrapstring takes no maximum. The byte order touches only the length word; the characters
    // and the pad come out as in network order.
    ASSERT_EQ(1, xdr_wrapstring(&le.xdrs, &string));
    EXPECT_TRUE(same_bytes({3, 0, 0, 0, 'a', 'b', 'c', 0}, le.written()));
}

TEST(XdrString, DecodeAllocatesLengthPlusOneAndHonoursTheMaximum) {
    use_network_order();
    char* string = nullptr;
    Buffer in(XDR_OP_DECODE, {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0xEE, 0xEE, 0xEE});
    // A null pointer asks the decoder to allocate. The maximum is inclusive, so length 5 passes
    // with maximum 5. The cursor ends at 4 for the length, 5 for the text and 3 for the pad, 12 in
    // all.
    ASSERT_EQ(1, xdr_string(&in.xdrs, &string, 5));
    ASSERT_NE(nullptr, string);
    EXPECT_EQ(std::string("hello"), string);
    EXPECT_EQ(12u, in.used());
    // Freeing works through a stream whose op is FREE. A copy is changed so that the decoding
    // stream keeps its own op; the free pass also clears the pointer, which guards against a
    // second release.
    XdrStream release = in.xdrs;
    release.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_string(&release, &string, 5));
    EXPECT_EQ(nullptr, string);

    Buffer over(XDR_OP_DECODE, {0, 0, 0, 5, 'h', 'e', 'l', 'l', 'o', 0, 0, 0});
    // The maximum is checked between reading the size and allocating, so a refused string leaves
    // the cursor after the size word and the pointer null.
    EXPECT_EQ(0, xdr_string(&over.xdrs, &string, 4));
    EXPECT_EQ(4u, over.used());  // the size word was read
    EXPECT_EQ(nullptr, string);
}

// 0xFFFFFFFF is the firmware's "no string": 1 at once, nothing allocated.
TEST(XdrString, SizeAllOnesReturnsAtOnce) {
    use_network_order();
    char* string = nullptr;
    Buffer in(XDR_OP_DECODE, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(1, xdr_string(&in.xdrs, &string, 0xFFFFFFFFu));
    EXPECT_EQ(nullptr, string);
    EXPECT_EQ(4u, in.used());
    Buffer limited(XDR_OP_DECODE, {0xFF, 0xFF, 0xFF, 0xFF});
    // The maximum is compared before the special size is recognised: with a limit of 100 the same
    // word is just a string that is too long.
    EXPECT_EQ(0, xdr_string(&limited.xdrs, &string, 100));
}

// One hostile size word must neither allocate nor write the terminator into
// a caller's buffer sized for a well-formed string.
TEST(XdrString, SizeBeyondTheStreamFailsBeforeAllocatingOrWriting) {
    use_network_order();
    char* string = nullptr;
    Buffer in(XDR_OP_DECODE, {0x7F, 0xFF, 0xFF, 0xF0, 'a', 'b', 'c', 'd'});
    // The size claims 0x7FFFFFF0 characters while 4 bytes are left. Only the comparison with the
    // stream can refuse it, since the maximum lets every size through. The failure shows in
    // remaining, which drops below zero.
    EXPECT_EQ(0, xdr_string(&in.xdrs, &string, 0xFFFFFFFFu));
    EXPECT_EQ(nullptr, string);
    EXPECT_LT(in.xdrs.remaining, 0);

    char storage[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    // A pointer that is not null makes the decoder use the caller's storage. The stream has 3 of
    // the 5 characters it promises, so the storage must keep all its 'x' bytes, including
    // storage[5], where the terminator would go.
    char* caller = storage;
    Buffer short_stream(XDR_OP_DECODE, {0, 0, 0, 5, 'a', 'b', 'c'});
    EXPECT_EQ(0, xdr_string(&short_stream.xdrs, &caller, 100));
    EXPECT_EQ(storage, caller);
    EXPECT_TRUE(same_bytes(Bytes(8, 'x'), reinterpret_cast<uint8_t*>(storage), 8));
}

TEST(XdrString, FreeAboveTheMaximumFailsAndKeepsTheString) {
    // The free pass gives this block back to the heap, so it has to come from malloc; 6 is five
    // characters and the terminator.
    char* string = static_cast<char*>(std::malloc(6));
    std::memcpy(string, "hello", 6);
    XdrStream xdrs;
    xdrmem_create(&xdrs, nullptr, 0, XDR_OP_FREE);
    // Freeing measures the string first: 5 is above 3, so nothing is released and the test still
    // owns the block. The next call, with maximum 5, releases it.
    EXPECT_EQ(0, xdr_string(&xdrs, &string, 3));
    EXPECT_NE(nullptr, string);
    EXPECT_EQ(1, xdr_string(&xdrs, &string, 5));
    EXPECT_EQ(nullptr, string);
    EXPECT_EQ(1, xdr_string(&xdrs, &string, 0));  // null: 1 at once
}

TEST(XdrBytes, LengthWordThenOpaqueAndTheMaximumRules) {
    use_network_order();
    uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    uint8_t* block = data;
    uint32_t length = 6;
    Buffer out(XDR_OP_ENCODE);
    // The maximum is inclusive here too. The output is 4 bytes of length, 6 of data and 2 of pad,
    // 12 in all.
    ASSERT_EQ(1, xdr_bytes(&out.xdrs, &block, &length, 6));
    EXPECT_TRUE(same_bytes({0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0}, out.written()));
    Buffer over(XDR_OP_ENCODE);
    EXPECT_EQ(0, xdr_bytes(&over.xdrs, &block, &length, 5));

    uint8_t* decoded = nullptr;
    uint32_t decoded_length = 99;
    Buffer zero(XDR_OP_DECODE, {0, 0, 0, 0});
    // A zero length succeeds without allocating, so a null pointer after a decode does not by
    // itself mean failure. The 99 shows that the length is overwritten.
    EXPECT_EQ(1, xdr_bytes(&zero.xdrs, &decoded, &decoded_length, 10));
    EXPECT_EQ(0u, decoded_length);
    EXPECT_EQ(nullptr, decoded);

    Buffer above(XDR_OP_DECODE, {0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0});
    // After this failure the length says 6 while the pointer is null. A caller must go by the
    // result, not by the length.
    EXPECT_EQ(0, xdr_bytes(&above.xdrs, &decoded, &decoded_length, 5));
    EXPECT_EQ(6u, decoded_length);  // stored before the check
    EXPECT_EQ(nullptr, decoded);

    Buffer in(XDR_OP_DECODE, {0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0});
    ASSERT_EQ(1, xdr_bytes(&in.xdrs, &decoded, &decoded_length, 6));
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(same_bytes({1, 2, 3, 4, 5, 6}, decoded, 6));
    // Freeing ignores the maximum.
    XdrStream release = in.xdrs;
    release.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_bytes(&release, &decoded, &decoded_length, 1));
    EXPECT_EQ(nullptr, decoded);
}

TEST(XdrBytes, LengthBeyondTheStreamFailsBeforeAllocating) {
    use_network_order();
    uint8_t* decoded = nullptr;
    uint32_t length = 0;
    // Rounded up to a whole word, 0xFFFFFFFE wraps to 0 in 32 bits, so a fit check on the wrapped
    // value would let it pass. It must fail with only the length word consumed.
    Buffer in(XDR_OP_DECODE, {0xFF, 0xFF, 0xFF, 0xFE, 1, 2, 3, 4});
    EXPECT_EQ(0, xdr_bytes(&in.xdrs, &decoded, &length, 0xFFFFFFFFu));
    EXPECT_EQ(0xFFFFFFFEu, length);
    EXPECT_EQ(nullptr, decoded);
    EXPECT_LT(in.xdrs.remaining, 0);
    EXPECT_EQ(4u, in.used());
}

TEST(XdrNetobj, MaximumIs1024) {
    use_network_order();
    static uint8_t data[1025];
    XdrNetobj object{1024, data};
    static uint8_t wire[1100];
    XdrStream xdrs;
    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_ENCODE);
    EXPECT_EQ(1, xdr_netobj(&xdrs, &object));
    // 4 bytes of length and 1024 of data, which needs no pad.
    EXPECT_EQ(1028u, xdrmem_getpos(&xdrs));
    // With its length word and pad, 1025 bytes would take 1032 of the 1100 in wire, so the failure
    // comes from the maximum and not from lack of room.
    object.length = 1025;
    xdrmem_create(&xdrs, wire, sizeof wire, XDR_OP_ENCODE);
    EXPECT_EQ(0, xdr_netobj(&xdrs, &object));
}

// Records every call: the offset of the element and the op.
struct Recorder {
    // An element routine is a plain function pointer with no place for context, so the record is
    // static and outlives each test. A test clears it before the calls it wants to count.
    static std::vector<std::pair<ptrdiff_t, uint32_t>> calls;
    // Offsets are taken from this address. It must be set before the calls for an offset to mean a
    // place in the array.
    static uint8_t* base;
    static int fail_at;  // 1-based call that fails, 0 never
    static int32_t QLX_CALL element(XdrStream* xdrs, void* object) {
        // The call is recorded before the result is chosen, so the call that fails is counted as
        // well.
        calls.emplace_back(static_cast<uint8_t*>(object) - base, xdrs->op);
        return int(calls.size()) == fail_at ? 0 : 1;
    }
};
std::vector<std::pair<ptrdiff_t, uint32_t>> Recorder::calls;
uint8_t* Recorder::base = nullptr;
int Recorder::fail_at = 0;

TEST(XdrArray, DecodeAllocatesZeroedElementsAndFreeReleasesThem) {
    use_network_order();
    void* array = nullptr;
    uint32_t count = 0;
    // Room for the three elements, which a count must leave even when the
    // element routine reads nothing.
    Buffer in(XDR_OP_DECODE, {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The routine sees the zero-filled array before it runs.
    struct Check {
        // The zero check applies to decoding only, where the routine leaves the elements alone, so
        // each one is still as the allocation left it. Every call then goes on to Recorder.
        static int32_t QLX_CALL element(XdrStream* xdrs, void* object) {
            if (xdrs->op == XDR_OP_DECODE) {
                EXPECT_TRUE(same_bytes(Bytes(8, 0), static_cast<uint8_t*>(object), 8));
            }
            return Recorder::element(xdrs, object);
        }
    };
    Recorder::calls.clear();
    // The base is only known after the allocation; record offsets from the
    // first call's address.
    ASSERT_EQ(1, xdr_array(&in.xdrs, &array, &count, 3, 8, Check::element));
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(3u, count);
    ASSERT_EQ(3u, Recorder::calls.size());
    // This comes too late for the calls already recorded, whose offsets were taken from an earlier
    // base. For those only the distances between them are compared; the free pass below can be
    // checked as exact offsets 0, 8 and 16.
    Recorder::base = static_cast<uint8_t*>(array);
    const auto offsets = [&] {
        std::vector<ptrdiff_t> result;
        for (const auto& call : Recorder::calls) result.push_back(call.first);
        return result;
    };
    const ptrdiff_t first = Recorder::calls[0].first;
    EXPECT_EQ((std::vector<ptrdiff_t>{first, first + 8, first + 16}), offsets());

    Recorder::calls.clear();
    XdrStream release = in.xdrs;
    release.op = XDR_OP_FREE;
    // Freeing runs the element routine on every element first, so that it can release what the
    // element owns, and then releases the array and clears the pointer.
    EXPECT_EQ(1, xdr_array(&release, &array, &count, 3, 8, Recorder::element));
    EXPECT_EQ((std::vector<ptrdiff_t>{0, 8, 16}), offsets());
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(1, xdr_array(&release, &array, &count, 3, 8, Recorder::element));  // null: 1 at once
}

TEST(XdrArray, StopsAtTheFirstFailingElement) {
    use_network_order();
    uint8_t elements[12] = {};
    void* array = elements;
    uint32_t count = 3;
    Buffer out(XDR_OP_ENCODE);
    Recorder::calls.clear();
    Recorder::base = elements;
    // The second call fails, so the third element must never be reached and two calls are
    // recorded.
    Recorder::fail_at = 2;
    EXPECT_EQ(0, xdr_array(&out.xdrs, &array, &count, 3, 4, Recorder::element));
    // The setting is static: left at 2, it would make the second recorded element fail in later
    // tests.
    Recorder::fail_at = 0;
    EXPECT_EQ(2u, Recorder::calls.size());
}

TEST(XdrArray, CountAboveMaximumOrOverflowingSizeFails) {
    use_network_order();
    void* array = nullptr;
    uint32_t count = 0;
    Buffer above(XDR_OP_DECODE, {0, 0, 0, 4});
    EXPECT_EQ(0, xdr_array(&above.xdrs, &array, &count, 3, 4, xdr_u_int));
    EXPECT_EQ(nullptr, array);
    // 0x10000 elements of 0x10000 bytes are 2^32 bytes, which is 0 in 32-bit arithmetic. A wrapped
    // size would ask for an empty block to hold 65536 elements.
    Buffer overflow(XDR_OP_DECODE, {0, 1, 0, 0});
    EXPECT_EQ(0, xdr_array(&overflow.xdrs, &array, &count, 0xFFFFFFFFu, 0x10000, xdr_void));
    EXPECT_EQ(nullptr, array);
    // The free pass after that failed decode has nothing to release: 1.
    XdrStream release = overflow.xdrs;
    release.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_array(&release, &array, &count, 0xFFFFFFFFu, 0x10000, xdr_void));
    // xdr_array_same follows the same rule: a null array is answered before count and element size
    // are multiplied.
    EXPECT_EQ(1, xdr_array_same(&release, &array, &count, 0xFFFFFFFFu, 0x10000));
    uint8_t elements[4];
    void* given = elements;
    // 0x10000 times 0x10001 is 0x100010000, which wraps to 0x10000 and not to 0, so looking for a
    // zero product would miss it. Encoding has the same overflow check as decoding; the array
    // given here is just 4 bytes long.
    count = 0x10000;
    Buffer out(XDR_OP_ENCODE);
    EXPECT_EQ(0, xdr_array(&out.xdrs, &given, &count, 0xFFFFFFFFu, 0x10001, xdr_void));
    // Encoding elements from no array fails without touching memory.
    void* none = nullptr;
    count = 2;
    Buffer null_out(XDR_OP_ENCODE);
    EXPECT_EQ(0, xdr_array(&null_out.xdrs, &none, &count, 2, 4, xdr_u_int));
}

// For the library's own routines each element needs at least one word, so a
// count the stream cannot hold fails before the allocation.
TEST(XdrArray, CountBeyondTheStreamOfLibraryElementsFailsBeforeAllocating) {
    use_network_order();
    // xdr_string takes a third argument and so is not an XdrProc; the cast through an integer
    // passes its address where one is expected.
    const XdrProc routines[] = {xdr_u_int, xdr_int, xdr_short, xdr_double, xdr_wrapstring,
                                reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(&xdr_string))};
    for (XdrProc routine : routines) {
        void* array = nullptr;
        uint32_t count = 0;
        // 0x3FFFFFFF elements of 4 bytes are 0xFFFFFFFC bytes, which still fits 32 bits. The
        // overflow check therefore passes, and only the comparison with the 4 bytes left can stop
        // the allocation.
        Buffer in(XDR_OP_DECODE, {0x3F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1});
        EXPECT_EQ(0, xdr_array(&in.xdrs, &array, &count, 0xFFFFFFFFu, 4, routine));
        EXPECT_EQ(nullptr, array);
        EXPECT_LT(in.xdrs.remaining, 0);
    }
    // Two doubles need 16 bytes; 12 are there.
    void* array = nullptr;
    uint32_t count = 0;
    Buffer doubles(XDR_OP_DECODE, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // One word per element would allow this, 8 bytes out of 12. The check has to know that a
    // double takes two words.
    EXPECT_EQ(0, xdr_array(&doubles.xdrs, &array, &count, 10, 8, xdr_double));
    EXPECT_EQ(nullptr, array);
}

// A caller's routine is held to one 4-byte unit per element too, whatever
// it reads: a peer's count the stream cannot hold fails before anything is
// allocated (the array pointer stays null, no element routine runs), and the
// free pass then has nothing to release.
TEST(XdrArray, CountBeyondTheStreamOfCallerElementsFailsBeforeAllocating) {
    use_network_order();
    struct Row {
        Bytes wire;
        uint32_t element_size;
        // The count expected after the failed call. It is stored even though no array is made.
        uint32_t count;
    };
    // In the first two rows 0x0FFFFFFF times 16 is 0xFFFFFFF0, just inside 32 bits, so overflow is
    // not what fails them. With zero-sized elements the block would be 0 bytes, yet the routine
    // would run 268 million times. In the last row 3 elements need 12 bytes and 8 are left.
    const Row rows[] = {
        {{0x0F, 0xFF, 0xFF, 0xFF}, 16, 0x0FFFFFFFu},                          // 4 GiB asked
        {{0x0F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 5, 0, 0, 0, 0}, 16, 0x0FFFFFFFu},  // a 12-byte reply
        {{0x0F, 0xFF, 0xFF, 0xFF}, 1, 0x0FFFFFFFu},
        {{0x0F, 0xFF, 0xFF, 0xFF}, 0, 0x0FFFFFFFu},                           // zero-sized elements
        {{0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0}, 4, 3},                         // one unit short
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(hex(row.wire) + " size " + std::to_string(row.element_size));
        void* array = nullptr;
        uint32_t count = 0;
        Buffer in(XDR_OP_DECODE, row.wire);
        Recorder::calls.clear();
        EXPECT_EQ(0, xdr_array(&in.xdrs, &array, &count, 0xFFFFFFFFu, row.element_size,
                               Recorder::element));
        EXPECT_EQ(nullptr, array);
        EXPECT_EQ(row.count, count);
        EXPECT_TRUE(Recorder::calls.empty());
        EXPECT_LT(in.xdrs.remaining, 0);
        XdrStream release = in.xdrs;
        release.op = XDR_OP_FREE;
        // The count is still large here. Walking it over a null array would call the routine on
        // addresses near zero, so the null test has to come first.
        EXPECT_EQ(1, xdr_array(&release, &array, &count, 0xFFFFFFFFu, row.element_size,
                               Recorder::element));
        EXPECT_TRUE(Recorder::calls.empty());
    }
    // Exactly one unit per element left: allocated, and every element runs.
    void* array = nullptr;
    uint32_t count = 0;
    Buffer in(XDR_OP_DECODE, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
    Recorder::calls.clear();
    // The element size of 16 is memory only: 8 bytes on the wire are enough for an array of 32.
    // The check bounds the count, not the size of the block.
    ASSERT_EQ(1, xdr_array(&in.xdrs, &array, &count, 0xFFFFFFFFu, 16, Recorder::element));
    ASSERT_NE(nullptr, array);
    EXPECT_EQ(2u, Recorder::calls.size());
    XdrStream release = in.xdrs;
    release.op = XDR_OP_FREE;
    EXPECT_EQ(1, xdr_array(&release, &array, &count, 0xFFFFFFFFu, 16, Recorder::element));
    EXPECT_EQ(nullptr, array);
}

// A caller's routine wrapping xdr_u_int takes the element-by-element path;
// the word loop must leave exactly the same bytes, cursor and remaining.
int32_t QLX_CALL wrapped_u_int(XdrStream* xdrs, void* object) { return xdr_u_int(xdrs, object); }

// Runs xdr_array twice on identical buffers and values, once with xdr_u_int and once with its
// wrapper, and compares everything a caller could see. Failures must match as closely as
// successes.
void compare_word_paths(Order order) {
    use_order(order);
    uint32_t values[9];
    // The words all differ, and the bytes within a word differ too (the first is 0x01020304), so a
    // swapped order or a shifted element shows.
    for (uint32_t i = 0; i < 9; ++i) values[i] = 0x01020304u * (i + 1) + i;
    // The count and 9 words need 40 bytes. Sizes below that stop the call at every possible point,
    // including inside a word; 40 to 44 succeed, the last with a word to spare.
    for (uint32_t size = 0; size <= 44; ++size) {
        for (uint32_t op : {0u, 1u}) {
            SCOPED_TRACE("size " + std::to_string(size) + " op " + std::to_string(op));
            Buffer fast(XDR_OP_ENCODE, size, 0x77), slow(XDR_OP_ENCODE, size, 0x77);
            // A well-formed stream of 9 words to decode, in the current order.
            uint8_t wire[40];
            XdrStream writer;
            xdrmem_create(&writer, wire, sizeof wire, XDR_OP_ENCODE);
            const uint32_t nine = 9;
            ASSERT_EQ(1, xdrmem_putlong(&writer, &nine));
            for (uint32_t i = 0; i < 9; ++i) {
                // Three times the starting value, so that a word the decoder did not store is told
                // apart from one it did.
                const uint32_t word = values[i] * 3;
                ASSERT_EQ(1, xdrmem_putlong(&writer, &word));
            }
            // The whole 40 bytes are copied even when the stream is shorter, which the 64-byte
            // block allows. When encoding, they are the old contents that unwritten places must
            // keep.
            std::memcpy(fast.bytes, wire, sizeof wire);
            std::memcpy(slow.bytes, wire, sizeof wire);
            set_op(&fast.xdrs, op);
            set_op(&slow.xdrs, op);
            uint32_t fast_values[9], slow_values[9];
            // Each path gets its own copy of the values. Because the array pointers are not null,
            // decoding stores into these and allocates nothing.
            std::memcpy(fast_values, values, sizeof values);
            std::memcpy(slow_values, values, sizeof values);
            void* fast_array = fast_values;
            void* slow_array = slow_values;
            uint32_t fast_count = 9, slow_count = 9;
            const int32_t fast_result = xdr_array(&fast.xdrs, &fast_array, &fast_count, 0xFFFFFFFFu, 4, xdr_u_int);
            const int32_t slow_result =
                xdr_array(&slow.xdrs, &slow_array, &slow_count, 0xFFFFFFFFu, 4, wrapped_u_int);
            EXPECT_EQ(slow_result, fast_result);
            EXPECT_EQ(slow.used(), fast.used());
            EXPECT_EQ(slow.xdrs.remaining, fast.xdrs.remaining);
            EXPECT_EQ(slow_count, fast_count);
            // All 64 bytes are compared, not just the stream's, so a write past its end by one
            // path alone is seen.
            EXPECT_TRUE(same_bytes(Bytes(slow.bytes, slow.bytes + 64), fast.bytes, 64));
            EXPECT_TRUE(same_bytes(Bytes(reinterpret_cast<uint8_t*>(slow_values),
                                         reinterpret_cast<uint8_t*>(slow_values) + 36),
                                   reinterpret_cast<uint8_t*>(fast_values), 36));
        }
    }
}

// Encode and decode only: FREE would release the caller's stack array.
TEST(XdrArray, WordLoopMatchesElementCallsNetworkOrder) { compare_word_paths(Order::network); }
TEST(XdrArray, WordLoopMatchesElementCallsLittleEndian) { compare_word_paths(Order::little_endian); }

TEST(XdrArraySame, CopiesTheBlockAsItLiesAndSkipsThePad) {
    use_network_order();
    uint16_t elements[3] = {0x0102, 0x0304, 0x0506};
    void* array = elements;
    uint32_t count = 3;
    Buffer out(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_array_same(&out.xdrs, &array, &count, 3, 2));
    // 4 bytes of count, 6 of elements and 2 of pad. The cursor passes over the pad without writing
    // it, which is why the expected bytes end in the fill value 0xAA.
    EXPECT_EQ(12u, out.used());
    // Count word in network order, elements in memory order, pad untouched.
    Bytes expected = {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0xAA, 0xAA};
    // Copying from memory keeps the expectation right whatever the machine's byte order.
    std::memcpy(&expected[4], elements, sizeof elements);
    EXPECT_TRUE(same_bytes(expected, out.bytes, 12));

    void* decoded = nullptr;
    uint32_t decoded_count = 0;
    Buffer in(XDR_OP_DECODE, expected);
    ASSERT_EQ(1, xdr_array_same(&in.xdrs, &decoded, &decoded_count, 3, 2));
    EXPECT_EQ(12u, in.used());
    ASSERT_NE(nullptr, decoded);
    EXPECT_TRUE(same_bytes(Bytes(expected.begin() + 4, expected.begin() + 10),
                           static_cast<uint8_t*>(decoded), 6));
    XdrStream release = in.xdrs;
    release.op = XDR_OP_FREE;
    // There is no element routine to run, so freeing is one release of the whole block.
    EXPECT_EQ(1, xdr_array_same(&release, &decoded, &decoded_count, 3, 2));
    EXPECT_EQ(nullptr, decoded);
}

TEST(XdrArraySame, NullArraysCountsAndHostileSizes) {
    use_network_order();
    void* array = nullptr;
    uint32_t count = 0;
    for (uint32_t op : {0u, 1u, 2u}) {
        Buffer zero(XDR_OP_ENCODE, {0, 0, 0, 0});
        set_op(&zero.xdrs, op);
        // With no elements a null array is valid for each op. Encoding writes the count word 0,
        // and decoding reads it and leaves the pointer null.
        EXPECT_EQ(1, xdr_array_same(&zero.xdrs, &array, &count, 5, 4)) << "op " << op;
    }
    count = 2;
    Buffer null_out(XDR_OP_ENCODE);
    // A count of 2 with no array has nothing to copy from, so encoding fails.
    EXPECT_EQ(0, xdr_array_same(&null_out.xdrs, &array, &count, 5, 4));

    // 0x3FFFFFFF times 4 does not overflow 32 bits, so it is the 4 bytes left in the stream that
    // refuse it.
    Buffer hostile(XDR_OP_DECODE, {0x3F, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4});
    EXPECT_EQ(0, xdr_array_same(&hostile.xdrs, &array, &count, 0xFFFFFFFFu, 4));
    EXPECT_EQ(nullptr, array);
    EXPECT_LT(hostile.xdrs.remaining, 0);
    // 0xFFFFFFFF bytes round up past 32 bits: still just too much.
    Buffer top(XDR_OP_DECODE, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4});
    EXPECT_EQ(0, xdr_array_same(&top.xdrs, &array, &count, 0xFFFFFFFFu, 1));
    EXPECT_EQ(nullptr, array);
    Buffer overflow(XDR_OP_DECODE, {0, 1, 0, 0});
    EXPECT_EQ(0, xdr_array_same(&overflow.xdrs, &array, &count, 0xFFFFFFFFu, 0x10000));
    // Encoding a block that does not fit lowers remaining by its room.
    uint8_t block[6] = {};
    void* given = block;
    count = 6;
    Buffer tight(XDR_OP_ENCODE, 8);
    // The count takes 4 of the 8 bytes. The block rounds up to 8, and 4 minus 8 gives the -4. The
    // cursor stays at 4: the count word is written, the block is not.
    EXPECT_EQ(0, xdr_array_same(&tight.xdrs, &given, &count, 6, 1));
    EXPECT_EQ(-4, tight.xdrs.remaining);
    EXPECT_EQ(4u, tight.used());
}

TEST(XdrVector, MovesEachElementWithoutACountWord) {
    use_network_order();
    int16_t values[3] = {1, -1, 0x1234};
    Buffer out(XDR_OP_ENCODE);
    // The element size 2 is only the step through memory; on the wire each short is a whole word,
    // sign-extended, so -1 becomes FF FF FF FF.
    ASSERT_EQ(1, xdr_vector(&out.xdrs, values, 3, 2, xdr_short));
    EXPECT_TRUE(same_bytes({0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x12, 0x34}, out.written()));
    Buffer tight(XDR_OP_ENCODE, 8);
    // Eight bytes hold two elements, and the third fails the call.
    EXPECT_EQ(0, xdr_vector(&tight.xdrs, values, 3, 2, xdr_short));
    Buffer none(XDR_OP_ENCODE, 0);
    EXPECT_EQ(1, xdr_vector(&none.xdrs, nullptr, 0, 2, xdr_short));
}

TEST(XdrUnion, SelectsTheArmTheDefaultOrFails) {
    use_network_order();
    // The arm for 4 stands after the null arm that ends the table, so a search that ran past the
    // end would find it and show up below.
    const XdrUnionArm arms[] = {{1, xdr_int}, {2, xdr_short}, {3, reinterpret_cast<XdrProc>(
                                                                   reinterpret_cast<uintptr_t>(&xdr_string))},
                                {0, nullptr}, {4, xdr_int}};
    int32_t discriminant = 2;
    int16_t small = -2;
    Buffer two(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_union(&two.xdrs, &discriminant, &small, arms, nullptr));
    EXPECT_TRUE(same_bytes({0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0xFE}, two.written()));

    // A string arm runs with no length limit.
    char text[] = "xyz";
    char* string = text;
    discriminant = 3;
    Buffer three(XDR_OP_ENCODE);
    ASSERT_EQ(1, xdr_union(&three.xdrs, &discriminant, &string, arms, nullptr));
    EXPECT_TRUE(same_bytes({0, 0, 0, 3, 0, 0, 0, 3, 'x', 'y', 'z', 0}, three.written()));

    // The table ends at the null arm: 4 is not found.
    discriminant = 4;
    int32_t body = 0x55;
    Buffer fallback(XDR_OP_ENCODE);
    // The default routine runs with the same body pointer as an arm would. xdr_u_char takes the
    // first byte in memory, 0x55 on a little-endian machine, and sends it as a word.
    ASSERT_EQ(1, xdr_union(&fallback.xdrs, &discriminant, &body, arms, xdr_u_char));
    EXPECT_TRUE(same_bytes({0, 0, 0, 4, 0, 0, 0, 0x55}, fallback.written()));
    Buffer unmatched(XDR_OP_ENCODE);
    // The discriminant is moved before the arm is looked up, so without a match or a default the
    // call fails with 4 bytes already written.
    EXPECT_EQ(0, xdr_union(&unmatched.xdrs, &discriminant, &body, arms, nullptr));
    EXPECT_EQ(4u, unmatched.used());

    Buffer in(XDR_OP_DECODE, {0, 0, 0, 1, 0x80, 0, 0, 1});
    // The starting 0 has no arm. Decoding replaces it with 1 from the wire, and the arm is chosen
    // by that new value.
    discriminant = 0;
    ASSERT_EQ(1, xdr_union(&in.xdrs, &discriminant, &body, arms, nullptr));
    EXPECT_EQ(1, discriminant);
    EXPECT_EQ(int32_t(0x80000001u), body);
}

TEST(XdrPointer, NullTravelsAsZeroAndAnObjectIsZeroFilledBeforeDecoding) {
    use_network_order();
    void* object = nullptr;
    Buffer out(XDR_OP_ENCODE);
    // The routine for the object is not needed for a null pointer: the flag word 0 is all that is
    // sent, not the 8 bytes of a double.
    ASSERT_EQ(1, xdr_pointer(&out.xdrs, &object, 8, xdr_double));
    EXPECT_TRUE(same_bytes({0, 0, 0, 0}, out.written()));

    struct Check {
        // The object has 12 bytes but xdr_int fills 4 of them. The other 8 rely on the zero fill,
        // so it is checked over the whole object.
        static int32_t QLX_CALL object(XdrStream* xdrs, void* target) {
            if (xdrs->op == XDR_OP_DECODE) {
                EXPECT_TRUE(same_bytes(Bytes(12, 0), static_cast<uint8_t*>(target), 12));
            }
            return xdr_int(xdrs, target);
        }
    };
    // The first word says that an object follows, the second is its value.
    Buffer in(XDR_OP_DECODE, {0, 0, 0, 1, 0, 0, 0, 42});
    ASSERT_EQ(1, xdr_pointer(&in.xdrs, &object, 12, Check::object));
    ASSERT_NE(nullptr, object);
    int32_t value;
    std::memcpy(&value, object, 4);
    EXPECT_EQ(42, value);

    // Decoding a 0 sets the pointer to null and leaves the old object alone.
    void* held = object;
    Buffer zero(XDR_OP_DECODE, {0, 0, 0, 0});
    ASSERT_EQ(1, xdr_pointer(&zero.xdrs, &object, 12, Check::object));
    EXPECT_EQ(nullptr, object);
    XdrStream release = zero.xdrs;
    release.op = XDR_OP_FREE;
    // xdr_reference handles the object alone, with no flag word. Freeing runs the object's
    // routine, releases the block and clears the pointer.
    ASSERT_EQ(1, xdr_reference(&release, &held, 12, Check::object));
    EXPECT_EQ(nullptr, held);

    void* none = nullptr;
    Buffer null_encode(XDR_OP_ENCODE);
    // Without a flag word a null has no form on the wire, so encoding one fails and writes
    // nothing. xdr_pointer is the routine for objects that may be absent.
    EXPECT_EQ(0, xdr_reference(&null_encode.xdrs, &none, 4, xdr_int));
    EXPECT_EQ(0u, null_encode.used());
}

// A result other than 0 or 1 shows that call_indirect_xdr_func hands back what the routine
// returned without reducing it to a truth value.
int32_t QLX_CALL returns_five(XdrStream*, void*) { return 5; }

TEST(XdrCallIndirect, StringAndOpaqueGetAnUnlimitedThirdArgument) {
    use_network_order();
    // 0x012C is 300, a multiple of 4, so no pad follows. The 304 bytes are more than a Buffer
    // holds, hence the separate storage.
    Bytes wire = {0, 0, 1, 0x2C};  // 300 characters
    for (int i = 0; i < 300; ++i) wire.push_back(uint8_t('a' + i % 26));
    char* string = nullptr;
    static uint8_t storage[400];
    std::memcpy(storage, wire.data(), wire.size());
    XdrStream xdrs;
    xdrmem_create(&xdrs, storage, uint32_t(wire.size()), XDR_OP_DECODE);
    const XdrProc as_string = reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(&xdr_string));
    ASSERT_EQ(1, call_indirect_xdr_func(as_string, &xdrs, &string));
    ASSERT_NE(nullptr, string);
    EXPECT_EQ(300u, std::strlen(string));
    xdrs.op = XDR_OP_FREE;
    EXPECT_EQ(1, call_indirect_xdr_func(as_string, &xdrs, &string));
    EXPECT_EQ(nullptr, string);

    uint8_t target[8];
    xdrmem_create(&xdrs, storage, sizeof storage, XDR_OP_DECODE);
    const XdrProc as_opaque = reinterpret_cast<XdrProc>(reinterpret_cast<uintptr_t>(&xdr_opaque));
    // For xdr_opaque the third argument is the length itself, so the unlimited value asks for far
    // more than the 400 bytes there. It must fail before moving anything, since target has room
    // for 8 bytes only.
    EXPECT_EQ(0, call_indirect_xdr_func(as_opaque, &xdrs, target));
    EXPECT_EQ(0u, xdrmem_getpos(&xdrs));

    EXPECT_EQ(5, call_indirect_xdr_func(returns_five, &xdrs, nullptr));
}

// Only a 32-bit process is sure to be refused a block near 4 GiB.
TEST(XdrOutOfMemory, ArrayAndReferencePrintTheirLines) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "needs a 32-bit address space";
    use_network_order();
    void* array = nullptr;
    uint32_t count = 0;
    // One element the stream can hold, of nearly 4 GiB.
    Buffer in(XDR_OP_DECODE, {0, 0, 0, 1, 0, 0, 0, 0});
    testing::internal::CaptureStderr();
    // One element of 0xFFFFFFF0 bytes does not overflow, and the word left in the stream covers a
    // count of 1. Both earlier checks pass, so the call gets as far as the allocation that fails.
    EXPECT_EQ(0, xdr_array(&in.xdrs, &array, &count, 0xFFFFFFFFu, 0xFFFFFFF0u, xdr_void));
    void* object = nullptr;
    Buffer ref(XDR_OP_DECODE);
    // A null pointer makes xdr_reference allocate when decoding. It reads no flag or count first,
    // so the fill bytes in the stream do not matter.
    EXPECT_EQ(0, xdr_reference(&ref.xdrs, &object, 0xFFFFFFF0u, xdr_void));
    // Both calls run inside one capture, so their order and the absence of other output are
    // checked too.
    EXPECT_EQ("xdr_array: out of memory\nxdr_reference: out of memory\n",
              testing::internal::GetCapturedStderr());
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(nullptr, object);
}

}  // namespace
