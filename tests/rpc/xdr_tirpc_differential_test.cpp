// Our XDR routines against libtirpc, the RFC 4506 reference, on random
// values and sizes in network order: the same bytes, libtirpc's bytes decode
// to the same values with ours, and streams too short fail on both. The
// documented differences are checked as differences.
//
// libtirpc declares the same C names as our public header with other types,
// so only libtirpc's header is included; our records are mirrored here and
// our routines are reached through dlopen(RTLD_LOCAL) and dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <rpc/xdr.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Encodes random cases with libtirpc and with a library loaded at run time, compares the bytes,
// then has ours decode libtirpc's bytes and both sides refuse a shortened stream. The mirrored
// records and function pointers must match the loaded library's layout and signatures, because
// dlsym gives the compiler nothing to check. Ours binds the symbols, a Case holds the closures for
// one random value, and the fixture's run() takes a Case through the whole sequence. SetUp must
// load the library and select network order before any of this; the later tests compare directly
// where the two sides are meant to differ.
struct OurStream {
    int32_t op;
    void* reserved;
    uint8_t* cursor;
    uint8_t* base;
    int32_t remaining;
    void* user_data;
};
using OurProc = int32_t (*)(OurStream*, void*);
// A table of arms ends with an entry whose proc is null. The null routine marks the end, not the
// value, since 0 is also a possible discriminant.
struct OurArm {
    int32_t value;
    OurProc proc;
};
// On decoding, bytes starts null and receives storage that belongs to the library until a call
// with an OUR_FREE stream releases it and sets it back to null.
struct OurNetobj {
    uint32_t length;
    uint8_t* bytes;
};
// Passed as the last argument of our xdrmem_create. The numbers are the same as those of
// libtirpc's xdr_op, but the types are kept apart.
enum : int32_t { OUR_ENCODE = 0, OUR_DECODE = 1, OUR_FREE = 2 };

// Table of the loaded library's entry points. As members they can share their names with
// libtirpc's functions, so `ours.xdr_int` and `::xdr_int` can stand side by side. Call load() and
// check its result before using a pointer; the library isn't closed afterwards, so closures may go
// on holding copies of this table.
struct Ours {
    void* library = nullptr;
    void (*xdrmem_create)(OurStream*, uint8_t*, uint32_t, int32_t) = nullptr;
    uint32_t (*xdrmem_getpos)(OurStream*) = nullptr;
    OurProc xdr_int = nullptr, xdr_u_int = nullptr, xdr_enum = nullptr, xdr_bool = nullptr,
            xdr_short = nullptr, xdr_u_short = nullptr, xdr_char = nullptr, xdr_u_char = nullptr,
            xdr_float = nullptr, xdr_double = nullptr, xdr_wrapstring = nullptr, xdr_netobj = nullptr;
    int32_t (*xdr_opaque)(OurStream*, void*, uint32_t) = nullptr;
    int32_t (*xdr_bytes)(OurStream*, uint8_t**, uint32_t*, uint32_t) = nullptr;
    int32_t (*xdr_string)(OurStream*, char**, uint32_t) = nullptr;
    int32_t (*xdr_array)(OurStream*, void**, uint32_t*, uint32_t, uint32_t, OurProc) = nullptr;
    int32_t (*xdr_array_same)(OurStream*, void**, uint32_t*, uint32_t, uint32_t) = nullptr;
    int32_t (*xdr_vector)(OurStream*, void*, uint32_t, uint32_t, OurProc) = nullptr;
    int32_t (*xdr_union)(OurStream*, int32_t*, void*, const OurArm*, OurProc) = nullptr;
    int32_t (*xdr_reference)(OurStream*, void**, uint32_t, OurProc) = nullptr;
    int32_t (*xdr_pointer)(OurStream*, void**, uint32_t, OurProc) = nullptr;

    // Empty on success, else what failed.
    std::string load(const char* file) {
        // RTLD_LOCAL keeps these symbols out of the global lookup, so that a plain `::xdr_int`
        // still reaches libtirpc. RTLD_NOW brings out unresolved references here instead of in the
        // middle of a test.
        library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return std::string("dlopen: ") + dlerror();
        std::string missing;
        // Collects every missing name rather than stopping at the first, and leaves the slot of a
        // missing one null. `decltype(slot)` is a reference type, so the reference has to be
        // stripped before the cast to a function pointer.
        const auto bind = [&](auto& slot, const char* name) {
            void* symbol = dlsym(library, name);
            if (symbol == nullptr) missing += std::string(" ") + name;
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(symbol);
        };
// One token serves as both the member and the symbol string, so a member must be spelled exactly
// like the exported function.
#define QLX_BIND(name) bind(name, #name)
        QLX_BIND(xdrmem_create); QLX_BIND(xdrmem_getpos);
        QLX_BIND(xdr_int); QLX_BIND(xdr_u_int); QLX_BIND(xdr_enum); QLX_BIND(xdr_bool);
        QLX_BIND(xdr_short); QLX_BIND(xdr_u_short); QLX_BIND(xdr_char); QLX_BIND(xdr_u_char);
        QLX_BIND(xdr_float); QLX_BIND(xdr_double); QLX_BIND(xdr_wrapstring); QLX_BIND(xdr_netobj);
        QLX_BIND(xdr_opaque); QLX_BIND(xdr_bytes); QLX_BIND(xdr_string); QLX_BIND(xdr_array);
        QLX_BIND(xdr_array_same); QLX_BIND(xdr_vector); QLX_BIND(xdr_union); QLX_BIND(xdr_reference);
        QLX_BIND(xdr_pointer);
#undef QLX_BIND
        return missing.empty() ? std::string() : "missing:" + missing;
    }
};

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t* data, size_t size) {
    std::string text = "[";
    char cell[4];
    for (size_t i = 0; i < size; ++i) {
        // The separator is part of the format from the second byte on, so bytes 0 and 255 print as
        // "[00 FF]". The longest cell, a space and two digits, fills cell[4] with its terminator.
        std::snprintf(cell, sizeof cell, i ? " %02X" : "%02X", data[i]);
        text += cell;
    }
    return text + "]";
}

::testing::AssertionResult same_bytes(const uint8_t* expected, size_t expected_size, const uint8_t* actual,
                                      size_t actual_size) {
    // The sizes are compared first, so memcmp can't read past the shorter of two unequal buffers.
    if (expected_size == actual_size && std::memcmp(expected, actual, actual_size) == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "libtirpc " << hex(expected, expected_size) << "\n  ours     "
                                         << hex(actual, actual_size);
}

// One random case of one routine: how each side encodes it, and how each
// decodes (and then frees) a stream of it. our_decode also checks the value.
struct Case {
    // Every closure is called twice by run(), on a full stream and on a cut one, so each must
    // build its operands afresh from captured copies.
    std::function<bool(XDR*)> tirpc_encode;
    std::function<bool(XDR*)> tirpc_decode;
    std::function<bool(OurStream*)> our_encode;
    // Returns false if the stream was refused. A wrong value is reported through mismatch with a
    // true result, so the two kinds of failure stay distinct. `release` is a stream in free mode,
    // for giving back what the decode allocated, even after a decode that failed halfway.
    std::function<bool(OurStream*, OurStream* release, std::string* mismatch)> our_decode;
};

constexpr uint32_t kCases = 3000;
// Must hold the longest encoding passed to run(): a netobj of 1024 bytes takes 4 + 1024 = 1028.
constexpr uint32_t kBufferSize = 4096;

class Differential : public ::testing::Test {
protected:
    Ours ours;
    // The fixed seed makes failures repeatable. GoogleTest builds a new fixture for each test, so
    // every TEST_F starts the sequence afresh, and an extra draw in one test leaves the cases of
    // the others as they were.
    std::mt19937 random{20261222};
    // Cases per routine name. It supplies the case number in failure traces and the totals that
    // TearDown prints.
    std::map<std::string, uint32_t> compared;

    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with null
        // entry points.
        const std::string error = ours.load(QLX_XDR_UNDER_TEST);
        ASSERT_EQ("", error);
        using Switch = void (*)();
        // Looked up here and not in Ours::load, because load also serves the test of the shipped
        // library, which must run without a change of byte order. libtirpc writes network order,
        // so ours must be switched to it before bytes are compared.
        const auto set_network_order =
            reinterpret_cast<Switch>(dlsym(ours.library, "qlx_xdr_test_set_network_order"));
        ASSERT_NE(nullptr, set_network_order);
        set_network_order();
    }

    void TearDown() override {
        for (const auto& entry : compared) {
            std::printf("compared with libtirpc: %-16s %u cases\n", entry.first.c_str(), entry.second);
        }
    }

    // Half-open: below(41) gives 0 to 40. A bound of 0 gives 0 instead of dividing by zero.
    uint32_t below(uint32_t bound) { return bound == 0 ? 0 : uint32_t(random() % bound); }

    uint32_t any_word() {
        // Half the draws hit an edge: zero, all ones, the sign bit alone or the largest positive
        // value. The other half are plain random words.
        switch (below(8)) {
        case 0: return 0;
        case 1: return 0xFFFFFFFFu;
        case 2: return 0x80000000u;
        case 3: return 0x7FFFFFFFu;
        default: return uint32_t(random());
        }
    }

    std::string any_string(uint32_t longest) {
        std::string text(below(longest + 1), ' ');
        // The range is 1 to 255, since a zero byte would end the C string early and the decoded
        // text would look too short.
        for (char& c : text) c = char(1 + below(255));
        return text;
    }

    Bytes any_bytes(uint32_t longest) {
        // Lengths run from 0 to `longest` inclusive, so empty values turn up regularly. Zero bytes
        // are allowed here because the length travels separately.
        Bytes bytes(below(longest + 1));
        for (uint8_t& b : bytes) b = uint8_t(random());
        return bytes;
    }

    void run(const std::string& routine, const Case& c) {
        SCOPED_TRACE(routine + " case " + std::to_string(compared[routine]));
        // Both buffers start as 0xEE, so a byte that one side counts in its position but doesn't
        // write, such as a pad byte, shows up as a difference.
        Bytes theirs(kBufferSize, 0xEE), mine(kBufferSize, 0xEE);
        XDR tx;
        xdrmem_create(&tx, reinterpret_cast<char*>(theirs.data()), kBufferSize, XDR_ENCODE);
        ASSERT_TRUE(c.tirpc_encode(&tx));
        // The position after encoding is the length on the wire, pad included, and everything
        // below is measured against it.
        const uint32_t used = xdr_getpos(&tx);
        OurStream ox{};
        ours.xdrmem_create(&ox, mine.data(), kBufferSize, OUR_ENCODE);
        ASSERT_TRUE(c.our_encode(&ox));
        ASSERT_TRUE(same_bytes(theirs.data(), used, mine.data(), ours.xdrmem_getpos(&ox)));

        // libtirpc's bytes, exactly as long as they are, decode with ours.
        Bytes wire(theirs.begin(), theirs.begin() + used);
        wire.push_back(0);  // data() stays valid for an empty stream
        OurStream in{}, release{};
        ours.xdrmem_create(&in, wire.data(), used, OUR_DECODE);
        // Freeing reads nothing from the wire, so this stream needs no buffer.
        ours.xdrmem_create(&release, nullptr, 0, OUR_FREE);
        std::string mismatch;
        EXPECT_TRUE(c.our_decode(&in, &release, &mismatch));
        EXPECT_EQ("", mismatch);
        // Decoding must use up the whole encoding. A routine that forgot to skip the pad would
        // return the right value and still fail here.
        EXPECT_EQ(used, ours.xdrmem_getpos(&in));

        // An opaque or a vector of no elements encodes to nothing, and then there is no shorter
        // stream to try.
        if (used > 0) {
            // Any proper prefix will do: for 8 bytes the cut lies between 0 and 7. It may fall in
            // the length word, the data or the pad, and each of these must lead to failure.
            const uint32_t cut = below(used);
            SCOPED_TRACE("stream of " + std::to_string(cut) + " bytes");
            // One spare byte keeps data() a real pointer when cut is 0; the streams themselves are
            // still told `cut`.
            Bytes short_theirs(cut + 1), short_mine(cut + 1);
            xdrmem_create(&tx, reinterpret_cast<char*>(short_theirs.data()), cut, XDR_ENCODE);
            EXPECT_FALSE(c.tirpc_encode(&tx));
            ours.xdrmem_create(&ox, short_mine.data(), cut, OUR_ENCODE);
            EXPECT_FALSE(c.our_encode(&ox));
            XDR tin;
            xdrmem_create(&tin, reinterpret_cast<char*>(wire.data()), cut, XDR_DECODE);
            EXPECT_FALSE(c.tirpc_decode(&tin));
            ours.xdrmem_create(&in, wire.data(), cut, OUR_DECODE);
            // Nothing is compared after a refused decode, so the text is dropped and just the
            // false result counts.
            std::string ignored;
            EXPECT_FALSE(c.our_decode(&in, &release, &ignored));
        }
        ++compared[routine];
    }

    // A routine moving one scalar: T ours, U libtirpc's, `expected` what a
    // decode gives for the value encoded.
    template <typename T, typename U>
    void scalars(const std::string& name, bool_t (*tirpc_routine)(XDR*, U*), OurProc our_routine,
                 const std::function<T()>& make, const std::function<T(T)>& expected) {
        // An ASSERT inside run() returns from run() alone, so the loop has to look for a fatal
        // failure itself, or it would repeat the same error thousands of times.
        for (uint32_t i = 0; i < kCases && !HasFatalFailure(); ++i) {
            const T value = make();
            const T decoded = expected(value);
            Case c;
            c.tirpc_encode = [=](XDR* x) {
                U t;
                // Copies sizeof(U) bytes out of a T, so the pair of types given must have the same
                // size.
                std::memcpy(&t, &value, sizeof t);
                return tirpc_routine(x, &t) != 0;
            };
            c.tirpc_decode = [=](XDR* x) {
                U t;
                return tirpc_routine(x, &t) != 0;
            };
            c.our_encode = [=](OurStream* s) {
                T t = value;
                return our_routine(s, &t) != 0;
            };
            c.our_decode = [=](OurStream* s, OurStream*, std::string* mismatch) {
                T t;
                // The fill shows up a routine that writes fewer bytes than the object has, as the
                // whole object is compared below.
                std::memset(&t, 0x5A, sizeof t);
                if (!our_routine(s, &t)) return false;
                // Compares bit patterns, not values: with == a correctly decoded NaN would count
                // as different, and a lost sign of zero would go unnoticed.
                if (std::memcmp(&t, &decoded, sizeof t) != 0) *mismatch = "decoded value differs";
                return true;
            };
            run(name, c);
        }
    }
};

// The calls below pair libtirpc's types with int32_t and uint32_t on our side, which is valid only
// while these are 32 bits wide.
static_assert(sizeof(bool_t) == 4 && sizeof(enum_t) == 4 && sizeof(u_int) == 4, "32-bit XDR types");

TEST_F(Differential, IntegerRoutines) {
    const auto word = [this] { return any_word(); };
    scalars<int32_t, int>("xdr_int", ::xdr_int, ours.xdr_int, [&] { return int32_t(word()); },
                          [](int32_t v) { return v; });
    scalars<uint32_t, u_int>("xdr_u_int", ::xdr_u_int, ours.xdr_u_int, word, [](uint32_t v) { return v; });
    scalars<int32_t, enum_t>("xdr_enum", ::xdr_enum, ours.xdr_enum, [&] { return int32_t(word()); },
                             [](int32_t v) { return v; });
    // One draw in three is an arbitrary word, the others are 0 or 1. Any nonzero value travels as
    // 1, so 0x80000000 is expected back as 1; that is why this routine's `expected` isn't the
    // identity.
    scalars<int32_t, bool_t>("xdr_bool", ::xdr_bool, ours.xdr_bool,
                             [&] { return below(3) == 0 ? int32_t(word()) : int32_t(below(2)); },
                             [](int32_t v) { return v != 0 ? 1 : 0; });
    // Narrowing keeps the edges useful: 0xFFFFFFFF becomes -1, which has to be sign-extended to a
    // full word on the wire.
    scalars<int16_t, short>("xdr_short", ::xdr_short, ours.xdr_short, [&] { return int16_t(word()); },
                            [](int16_t v) { return v; });
    scalars<uint16_t, u_short>("xdr_u_short", ::xdr_u_short, ours.xdr_u_short,
                               [&] { return uint16_t(word()); }, [](uint16_t v) { return v; });
}

TEST_F(Differential, Float) {
    scalars<float, float>(
        "xdr_float", ::xdr_float, ours.xdr_float,
        [this] {
            // Building the float from bits covers what arithmetic would seldom give: 0xFFFFFFFF is
            // a NaN and 0x80000000 is negative zero.
            const uint32_t bits = any_word();
            float value;
            std::memcpy(&value, &bits, 4);
            return value;
        },
        [](float v) { return v; });
}

// libtirpc's header declares xdr_netobj without C linkage; its library
// exports the C name.
bool_t tirpc_netobj(XDR* xdrs, netobj* object) {
    using Routine = bool_t (*)(XDR*, netobj*);
    // RTLD_DEFAULT searches the global scope. Our library was opened with RTLD_LOCAL and isn't in
    // it, so the lookup finds libtirpc's routine and not ours of the same name.
    static const Routine routine = reinterpret_cast<Routine>(dlsym(RTLD_DEFAULT, "xdr_netobj"));
    return routine(xdrs, object);
}

TEST_F(Differential, OpaqueBytesAndNetobj) {
    for (uint32_t i = 0; i < kCases && !HasFatalFailure(); ++i) {
        const Bytes data = any_bytes(40);
        const uint32_t size = uint32_t(data.size());
        Case c;
        // Opaque data has no length word: the wire holds just the bytes, padded to a multiple of
        // four. The const_cast is needed because one routine serves both directions and so takes a
        // writable pointer; encoding only reads through it.
        c.tirpc_encode = [=](XDR* x) { return ::xdr_opaque(x, reinterpret_cast<char*>(const_cast<uint8_t*>(data.data())), size) != 0; };
        c.tirpc_decode = [=](XDR* x) {
            Bytes out(size + 1);
            return ::xdr_opaque(x, reinterpret_cast<char*>(out.data()), size) != 0;
        };
        c.our_encode = [=](OurStream* s) { return ours.xdr_opaque(s, const_cast<uint8_t*>(data.data()), size) != 0; };
        c.our_decode = [=](OurStream* s, OurStream*, std::string* mismatch) {
            // The extra byte gives a valid pointer for size 0. Just the first `size` bytes are
            // compared, since the pad isn't part of the value.
            Bytes out(size + 1, 0x5A);
            if (!ours.xdr_opaque(s, out.data(), size)) return false;
            if (!std::equal(data.begin(), data.end(), out.begin())) *mismatch = "opaque differs";
            return true;
        };
        run("xdr_opaque", c);
    }
    for (uint32_t i = 0; i < kCases && !HasFatalFailure(); ++i) {
        const Bytes data = any_bytes(40);
        const uint32_t size = uint32_t(data.size());
        // Sometimes below the length: both sides then fail, encoding and decoding.
        const uint32_t maximum = below(4) == 0 ? below(41) : 40;
        if (size > maximum) {
            Bytes a(64), b(64);
            XDR x;
            xdrmem_create(&x, reinterpret_cast<char*>(a.data()), 64, XDR_ENCODE);
            char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()));
            u_int n = size;
            EXPECT_FALSE(::xdr_bytes(&x, &p, &n, maximum));
            OurStream s{};
            ours.xdrmem_create(&s, b.data(), 64, OUR_ENCODE);
            uint8_t* q = const_cast<uint8_t*>(data.data());
            uint32_t m = size;
            EXPECT_FALSE(ours.xdr_bytes(&s, &q, &m, maximum));
            // A refused length has no encoding to compare, so the case ends before run() and isn't
            // counted in the totals.
            continue;
        }
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            char* p = reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()));
            u_int n = size;
            return ::xdr_bytes(x, &p, &n, maximum) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            char* p = nullptr;
            u_int n = 0;
            const bool ok = ::xdr_bytes(x, &p, &n, maximum) != 0;
            // libtirpc frees through the same routine once the stream's operation is changed. This
            // is done after a failure too, since the buffer may have been allocated before the
            // data ran out.
            x->x_op = XDR_FREE;
            ::xdr_bytes(x, &p, &n, maximum);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            uint8_t* p = const_cast<uint8_t*>(data.data());
            uint32_t n = size;
            return ours.xdr_bytes(s, &p, &n, maximum) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            // A null pointer asks the routine to allocate, so the result belongs to this closure
            // until the release call below.
            uint8_t* p = nullptr;
            uint32_t n = 0;
            const bool ok = ours.xdr_bytes(s, &p, &n, maximum) != 0;
            // Size 0 is settled by the length alone, so the comparison doesn't rely on p being
            // non-null for an empty value.
            if (ok && (n != size || (size != 0 && std::memcmp(p, data.data(), size) != 0))) *mismatch = "bytes differ";
            ours.xdr_bytes(release, &p, &n, maximum);
            if (p != nullptr) *mismatch = "not released";
            return ok;
        };
        run("xdr_bytes", c);
    }
    for (uint32_t i = 0; i < kCases && !HasFatalFailure(); ++i) {
        // One draw in eight may go up to 1024 bytes, the largest netobj that libtirpc accepts; the
        // others stay short.
        const Bytes data = any_bytes(below(8) == 0 ? 1024 : 40);
        const uint32_t size = uint32_t(data.size());
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            netobj object{size, reinterpret_cast<char*>(const_cast<uint8_t*>(data.data()))};
            return tirpc_netobj(x, &object) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            netobj object{0, nullptr};
            const bool ok = tirpc_netobj(x, &object) != 0;
            x->x_op = XDR_FREE;
            tirpc_netobj(x, &object);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            OurNetobj object{size, const_cast<uint8_t*>(data.data())};
            return ours.xdr_netobj(s, &object) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            OurNetobj object{0, nullptr};
            const bool ok = ours.xdr_netobj(s, &object) != 0;
            if (ok && (object.length != size || (size != 0 && std::memcmp(object.bytes, data.data(), size) != 0))) {
                *mismatch = "netobj differs";
            }
            ours.xdr_netobj(release, &object);
            // Release must also reset the pointer, so that a second release of the same object
            // can't free it again.
            if (object.bytes != nullptr) *mismatch = "not released";
            return ok;
        };
        run("xdr_netobj", c);
    }
}

TEST_F(Differential, StringsAndWrapstring) {
    for (uint32_t i = 0; i < 2 * kCases && !HasFatalFailure(); ++i) {
        // Odd cases take xdr_wrapstring and even ones xdr_string, which gives each of them kCases
        // cases.
        const bool wrap = i % 2 == 1;
        const std::string text = any_string(40);
        // xdr_wrapstring takes no limit of its own. The largest value stands in for it when the
        // string is later released through xdr_string.
        const uint32_t maximum = wrap ? 0xFFFFFFFFu : 40;
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            char* p = const_cast<char*>(text.c_str());
            return (wrap ? ::xdr_wrapstring(x, &p) : ::xdr_string(x, &p, maximum)) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            char* p = nullptr;
            const bool ok = (wrap ? ::xdr_wrapstring(x, &p) : ::xdr_string(x, &p, maximum)) != 0;
            x->x_op = XDR_FREE;
            // After a decode that failed in the length word there is no string, and libtirpc
            // measures the string when it frees, so null must not reach it.
            if (p != nullptr) ::xdr_string(x, &p, maximum);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            char* p = const_cast<char*>(text.c_str());
            return (wrap ? ours.xdr_wrapstring(s, &p) : ours.xdr_string(s, &p, maximum)) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            char* p = nullptr;
            const bool ok = (wrap ? ours.xdr_wrapstring(s, &p) : ours.xdr_string(s, &p, maximum)) != 0;
            // The comparison reads p up to its terminator, so it also checks that the decoder
            // added one; the wire carries none.
            if (ok && (p == nullptr || text != p)) *mismatch = "string differs";
            ours.xdr_string(release, &p, maximum);
            if (p != nullptr) *mismatch = "not released";
            return ok;
        };
        run(wrap ? "xdr_wrapstring" : "xdr_string", c);
    }
}

TEST_F(Differential, ArraysAndVectors) {
    // Counted arrays of u_int, of short and of strings.
    for (uint32_t i = 0; i < 3 * kCases && !HasFatalFailure(); ++i) {
        // Kind 0 is u_int, 1 is short and 2 is string. Counts stay below 60, or below 12 for
        // strings, well inside the limit of 100 passed to xdr_array.
        const uint32_t kind = i % 3;
        const uint32_t count = below(kind == 2 ? 12 : 60);
        std::vector<uint32_t> words(count);
        std::vector<int16_t> shorts(count);
        std::vector<std::string> texts(count);
        for (uint32_t k = 0; k < count; ++k) {
            words[k] = any_word();
            shorts[k] = int16_t(any_word());
            texts[k] = any_string(20);
        }
        // The stride in memory, not the size on the wire: a short takes 2 bytes here but 4 in the
        // stream, and a string is a pointer here but a length, text and pad there.
        const uint32_t element_size = kind == 0 ? 4 : kind == 1 ? 2 : uint32_t(sizeof(char*));
        const xdrproc_t their_element = kind == 0 ? reinterpret_cast<xdrproc_t>(::xdr_u_int)
                                        : kind == 1 ? reinterpret_cast<xdrproc_t>(::xdr_short)
                                                    : reinterpret_cast<xdrproc_t>(::xdr_wrapstring);
        const OurProc our_element = kind == 0 ? ours.xdr_u_int : kind == 1 ? ours.xdr_short : ours.xdr_wrapstring;
        // The element storage the encoders read.
        const auto source = [=]() {
            // For strings the block holds pointers into the texts captured by this closure, so it
            // is valid only while the closure lives. The spare byte gives an empty array a real
            // address.
            auto block = std::make_shared<std::vector<uint8_t>>(size_t(count) * element_size + 1);
            for (uint32_t k = 0; k < count; ++k) {
                if (kind == 0) std::memcpy(block->data() + 4 * k, &words[k], 4);
                if (kind == 1) std::memcpy(block->data() + 2 * k, &shorts[k], 2);
                if (kind == 2) {
                    const char* p = texts[k].c_str();
                    std::memcpy(block->data() + sizeof(char*) * k, &p, sizeof p);
                }
            }
            return block;
        };
        // Checks a decoded block by its memory layout, so the same closure serves xdr_array's
        // allocated block and the vector's local one.
        const auto matches = [=](const uint8_t* block) {
            for (uint32_t k = 0; k < count; ++k) {
                if (kind == 0 && std::memcmp(block + 4 * k, &words[k], 4) != 0) return false;
                if (kind == 1 && std::memcmp(block + 2 * k, &shorts[k], 2) != 0) return false;
                if (kind == 2) {
                    char* p;
                    std::memcpy(&p, block + sizeof(char*) * k, sizeof p);
                    if (p == nullptr || texts[k] != p) return false;
                }
            }
            return true;
        };
        const std::string name = kind == 0 ? "xdr_array u_int" : kind == 1 ? "xdr_array short" : "xdr_array string";
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            auto block = source();
            char* p = reinterpret_cast<char*>(block->data());
            u_int n = count;
            return ::xdr_array(x, &p, &n, 100, element_size, their_element) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            // Null makes xdr_array allocate the block itself from the count word it reads.
            char* p = nullptr;
            u_int n = 0;
            const bool ok = ::xdr_array(x, &p, &n, 100, element_size, their_element) != 0;
            x->x_op = XDR_FREE;
            ::xdr_array(x, &p, &n, 100, element_size, their_element);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            auto block = source();
            void* p = block->data();
            uint32_t n = count;
            return ours.xdr_array(s, &p, &n, 100, element_size, our_element) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            void* p = nullptr;
            uint32_t n = 0;
            const bool ok = ours.xdr_array(s, &p, &n, 100, element_size, our_element) != 0;
            if (ok && (n != count || (count != 0 && !matches(static_cast<uint8_t*>(p))))) *mismatch = "array differs";
            // The count and the element routine are passed again so that the strings an array
            // points to can be released along with its block.
            ours.xdr_array(release, &p, &n, 100, element_size, our_element);
            if (p != nullptr) *mismatch = "not released";
            return ok;
        };
        run(name, c);

        // The vector cases below decode into local storage and release nothing, which wouldn't do
        // for elements that own strings.
        if (kind == 2) continue;
        // A vector carries no count word: both sides must know the count beforehand. Three
        // elements take 12 bytes here against 16 as an array, and a count of 0 sends nothing.
        Case v;
        v.tirpc_encode = [=](XDR* x) {
            auto block = source();
            return ::xdr_vector(x, reinterpret_cast<char*>(block->data()), count, element_size, their_element) != 0;
        };
        v.tirpc_decode = [=](XDR* x) {
            std::vector<uint8_t> block(size_t(count) * element_size + 1);
            return ::xdr_vector(x, reinterpret_cast<char*>(block.data()), count, element_size, their_element) != 0;
        };
        v.our_encode = [=](OurStream* s) {
            auto block = source();
            return ours.xdr_vector(s, block->data(), count, element_size, our_element) != 0;
        };
        // The release stream goes unused, because the vector decodes into the caller's block and
        // its elements own no storage.
        v.our_decode = [=](OurStream* s, OurStream*, std::string* mismatch) {
            std::vector<uint8_t> block(size_t(count) * element_size + 1, 0x5A);
            if (!ours.xdr_vector(s, block.data(), count, element_size, our_element)) return false;
            if (!matches(block.data())) *mismatch = "vector differs";
            return true;
        };
        run(kind == 0 ? "xdr_vector u_int" : "xdr_vector short", v);
    }
}

TEST_F(Differential, UnionReferenceAndPointer) {
    const xdr_discrim their_arms[] = {{1, reinterpret_cast<xdrproc_t>(::xdr_int)},
                                      {2, reinterpret_cast<xdrproc_t>(::xdr_short)},
                                      {3, reinterpret_cast<xdrproc_t>(::xdr_wrapstring)},
                                      {0, nullptr}};
    // The same arms in the same order as libtirpc's table, so that a given discriminant picks the
    // matching routine on both sides.
    const OurArm our_arms[] = {{1, ours.xdr_int}, {2, ours.xdr_short}, {3, ours.xdr_wrapstring}, {0, nullptr}};
    for (uint32_t i = 0; i < kCases && !HasFatalFailure(); ++i) {
        // Of the values 0 to 5, 1 to 3 have an arm, while 0, 4 and 5 need the default. 0 is also
        // the value in the end entry and must not be taken for an arm.
        const int32_t discriminant = int32_t(below(6));
        const bool with_default = below(2) == 0;
        const uint32_t word = any_word();
        if ((discriminant == 0 || discriminant > 3) && !with_default) {
            // No arm and no default: both fail after the discriminant word.
            uint8_t a[16], b[16];
            XDR x;
            xdrmem_create(&x, reinterpret_cast<char*>(a), 16, XDR_ENCODE);
            enum_t d = discriminant;
            int32_t body = int32_t(word);
            EXPECT_FALSE(::xdr_union(&x, &d, reinterpret_cast<char*>(&body), their_arms, nullptr));
            OurStream s{};
            ours.xdrmem_create(&s, b, 16, OUR_ENCODE);
            EXPECT_EQ(0, ours.xdr_union(&s, &d, &body, our_arms, nullptr));
            // Both failures come after the discriminant was written, so each stream holds the same
            // word.
            EXPECT_TRUE(same_bytes(a, xdr_getpos(&x), b, ours.xdrmem_getpos(&s)));
            ++compared["xdr_union"];
            continue;
        }
        const std::string text = any_string(20);
        struct Body {
            int32_t i;
            int16_t s;
            char* p;
        };
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            enum_t d = discriminant;
            int32_t as_int = int32_t(word);
            int16_t as_short = int16_t(word);
            char* p = const_cast<char*>(text.c_str());
            // An arm's routine reads the body as its own type, so the pointer must go to a short,
            // a char* or a 32-bit word according to the discriminant. The default arm, xdr_u_int,
            // shares the 32-bit word with arm 1.
            void* body = discriminant == 2 ? static_cast<void*>(&as_short)
                         : discriminant == 3 ? static_cast<void*>(&p) : static_cast<void*>(&as_int);
            return ::xdr_union(x, &d, static_cast<char*>(body), their_arms,
                               with_default ? reinterpret_cast<xdrproc_t>(::xdr_u_int) : nullptr) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            enum_t d = 0;
            union {
                int32_t i;
                int16_t s;
                char* p;
            } body{};
            const bool ok = ::xdr_union(x, &d, reinterpret_cast<char*>(&body), their_arms,
                                        with_default ? reinterpret_cast<xdrproc_t>(::xdr_u_int) : nullptr) != 0;
            // Only arm 3 allocates. The union starts zeroed, so p is null if the decode stopped
            // before the string was read.
            if (d == 3 && body.p != nullptr) std::free(body.p);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            int32_t d = discriminant;
            int32_t as_int = int32_t(word);
            int16_t as_short = int16_t(word);
            char* p = const_cast<char*>(text.c_str());
            void* body = discriminant == 2 ? static_cast<void*>(&as_short)
                         : discriminant == 3 ? static_cast<void*>(&p) : static_cast<void*>(&as_int);
            return ours.xdr_union(s, &d, body, our_arms, with_default ? ours.xdr_u_int : nullptr) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            // -1 is outside the range of the cases, so a decoder that fails to store the
            // discriminant can't pass by luck.
            int32_t d = -1;
            union {
                int32_t i;
                int16_t s;
                char* p;
            } body{};
            const bool ok = ours.xdr_union(s, &d, &body, our_arms, with_default ? ours.xdr_u_int : nullptr) != 0;
            if (ok) {
                // Looks at just the member that the discriminant selects; the other bytes of the
                // union have no meaning for this arm.
                const bool same = d == discriminant &&
                                  (d == 2   ? body.s == int16_t(word)
                                   : d == 3 ? body.p != nullptr && text == body.p
                                            : body.i == int32_t(word));
                if (!same) *mismatch = "union differs";
            }
            // Uses the decoded discriminant to find the arm again, so d must not be changed
            // between decoding and release.
            ours.xdr_union(release, &d, &body, our_arms, with_default ? ours.xdr_u_int : nullptr);
            if (d == 3 && body.p != nullptr) *mismatch = "not released";
            return ok;
        };
        run("xdr_union", c);
    }

    for (uint32_t i = 0; i < 2 * kCases && !HasFatalFailure(); ++i) {
        const bool pointer = i % 2 == 1;
        // A reference must have an object, whereas one pointer case in three is null. A pointer
        // sends a presence word first: 8 bytes with its integer, 4 when null; a reference sends
        // the 4 bytes of the integer alone.
        const bool present = !pointer || below(3) != 0;
        const int32_t value = int32_t(any_word());
        Case c;
        c.tirpc_encode = [=](XDR* x) {
            int32_t object = value;
            char* p = present ? reinterpret_cast<char*>(&object) : nullptr;
            const xdrproc_t routine = reinterpret_cast<xdrproc_t>(::xdr_int);
            return (pointer ? ::xdr_pointer(x, &p, 4, routine) : ::xdr_reference(x, &p, 4, routine)) != 0;
        };
        c.tirpc_decode = [=](XDR* x) {
            char* p = nullptr;
            const xdrproc_t routine = reinterpret_cast<xdrproc_t>(::xdr_int);
            const bool ok = (pointer ? ::xdr_pointer(x, &p, 4, routine) : ::xdr_reference(x, &p, 4, routine)) != 0;
            // The object is a plain integer, so freeing the block is enough, and free() accepts
            // the null left by an absent object or a failed decode.
            std::free(p);
            return ok;
        };
        c.our_encode = [=](OurStream* s) {
            int32_t object = value;
            void* p = present ? &object : nullptr;
            return (pointer ? ours.xdr_pointer(s, &p, 4, ours.xdr_int) : ours.xdr_reference(s, &p, 4, ours.xdr_int)) != 0;
        };
        c.our_decode = [=](OurStream* s, OurStream* release, std::string* mismatch) {
            void* p = nullptr;
            const bool ok =
                (pointer ? ours.xdr_pointer(s, &p, 4, ours.xdr_int) : ours.xdr_reference(s, &p, 4, ours.xdr_int)) != 0;
            // Presence is compared before content: a null that comes back as an object is as wrong
            // as a lost object.
            if (ok && (present != (p != nullptr) || (p != nullptr && std::memcmp(p, &value, 4) != 0))) {
                *mismatch = "object differs";
            }
            if (pointer) ours.xdr_pointer(release, &p, 4, ours.xdr_int);
            else ours.xdr_reference(release, &p, 4, ours.xdr_int);
            if (p != nullptr) *mismatch = "not released";
            return ok;
        };
        run(pointer ? "xdr_pointer" : "xdr_reference", c);
    }
}

// --------------------------------------------------- documented differences

uint32_t encode_ours(Ours& ours, OurProc routine, void* object, uint8_t* out, uint32_t size) {
    OurStream s{};
    ours.xdrmem_create(&s, out, size, OUR_ENCODE);
    // Not fatal, because a function that returns a value can't use ASSERT. The callers assert the
    // returned length, which stops the test.
    EXPECT_EQ(1, routine(&s, object));
    return ours.xdrmem_getpos(&s);
}

TEST_F(Differential, DoubleTravelsLowWordFirst) {
    for (uint32_t i = 0; i < kCases; ++i) {
        // Any 64 bits will do, NaNs included, since everything below compares bytes or words and
        // not numbers.
        const uint64_t bits = uint64_t(random()) << 32 | uint32_t(random());
        double value;
        std::memcpy(&value, &bits, 8);
        uint8_t theirs[8], mine[8];
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(theirs), 8, XDR_ENCODE);
        ASSERT_TRUE(::xdr_double(&x, &value));
        ASSERT_EQ(8u, encode_ours(ours, ours.xdr_double, &value, mine, 8));
        // The same two words, in the other order.
        const uint8_t swapped[8] = {theirs[4], theirs[5], theirs[6], theirs[7],
                                    theirs[0], theirs[1], theirs[2], theirs[3]};
        ASSERT_TRUE(same_bytes(swapped, 8, mine, 8));
        OurStream in{};
        ours.xdrmem_create(&in, theirs, 8, OUR_DECODE);
        uint64_t decoded = 0;
        ASSERT_EQ(1, ours.xdr_double(&in, &decoded));
        // Ours takes the first word as the low half, so libtirpc's bytes come back with the halves
        // exchanged: 0x1111111122222222 decodes as 0x2222222211111111. Decoding into an integer
        // keeps the check on bits.
        EXPECT_EQ(bits >> 32 | bits << 32, decoded);
        ++compared["xdr_double"];
    }
}

// Both char routines sign-extend. Plain char is signed on this host, so
// xdr_char agrees with libtirpc; xdr_u_char differs for bytes from 0x80.
TEST_F(Differential, CharAndUnsignedCharSignExtend) {
    // With just 256 values every one is tried, so no random draws are needed.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        for (int routine = 0; routine < 2; ++routine) {
            uint8_t object = uint8_t(byte);
            uint8_t theirs[4], mine[4];
            XDR x;
            xdrmem_create(&x, reinterpret_cast<char*>(theirs), 4, XDR_ENCODE);
            if (routine == 0) {
                char c = char(object);
                ASSERT_TRUE(::xdr_char(&x, &c));
            } else {
                u_char c = object;
                ASSERT_TRUE(::xdr_u_char(&x, &c));
            }
            ASSERT_EQ(4u, encode_ours(ours, routine == 0 ? ours.xdr_char : ours.xdr_u_char, &object, mine, 4));
            // For byte 0x80 ours sends FF FF FF 80 from both routines, while libtirpc's xdr_u_char
            // sends 00 00 00 80. Below 0x80 the two extensions are the same.
            const uint8_t extension = byte >= 0x80 ? 0xFF : 0x00;
            const uint8_t expected[4] = {extension, extension, extension, uint8_t(byte)};
            ASSERT_TRUE(same_bytes(expected, 4, mine, 4));
            if (routine == 0 || byte < 0x80) {
                EXPECT_TRUE(same_bytes(theirs, 4, mine, 4));
            } else {
                const uint8_t zero_extended[4] = {0, 0, 0, uint8_t(byte)};
                EXPECT_TRUE(same_bytes(zero_extended, 4, theirs, 4));
            }
            // libtirpc's word decodes to the same byte with ours.
            OurStream in{};
            ours.xdrmem_create(&in, theirs, 4, OUR_DECODE);
            uint8_t decoded = 0;
            // Decoding keeps the low byte alone, so FFFFFF80 and 00000080 both give 0x80 and the
            // difference in encoding does no harm in this direction.
            ASSERT_EQ(1, (routine == 0 ? ours.xdr_char : ours.xdr_u_char)(&in, &decoded));
            EXPECT_EQ(byte, decoded);
            ++compared[routine == 0 ? "xdr_char" : "xdr_u_char"];
        }
    }
}

// xdr_array_same: libtirpc's count word, then the elements in memory order
// (each 32-bit element byte-reversed against xdr_array of xdr_u_int), and
// the pad bytes left as the buffer held them.
TEST_F(Differential, ArraySameSendsMemoryOrderAndSkipsThePad) {
    for (uint32_t i = 0; i < kCases; ++i) {
        // Even cases send 4-byte elements and odd ones single bytes. Both take their content from
        // the same drawn words, the bytes being the low ones.
        const bool words = i % 2 == 0;
        const uint32_t count = below(40);
        std::vector<uint32_t> values(count);
        for (uint32_t& v : values) v = any_word();
        std::vector<uint8_t> raw(count + 1);
        for (uint32_t k = 0; k < count; ++k) raw[k] = uint8_t(values[k]);
        // The fill matters to the byte case, where the pad is expected to keep it. 39 words need 4
        // + 156 = 160 bytes, so 512 is ample.
        Bytes theirs(512, 0xEE), mine(512, 0xEE);
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(theirs.data()), 512, XDR_ENCODE);
        OurStream s{};
        ours.xdrmem_create(&s, mine.data(), 512, OUR_ENCODE);
        uint32_t n = count;
        void* block = words ? static_cast<void*>(values.data()) : static_cast<void*>(raw.data());
        if (words) {
            char* p = reinterpret_cast<char*>(values.data());
            u_int m = count;
            ASSERT_TRUE(::xdr_array(&x, &p, &m, 100, 4, reinterpret_cast<xdrproc_t>(::xdr_u_int)));
            ASSERT_EQ(1, ours.xdr_array_same(&s, &block, &n, 100, 4));
            Bytes expected(theirs.begin(), theirs.begin() + 4 + 4 * count);
            // Starts at offset 4 because the count word is in network order on both sides. An
            // element 0x01020304, sent by xdr_array as 01 02 03 04, is expected as 04 03 02 01,
            // its order in memory on a little-endian host.
            for (uint32_t k = 0; k < count; ++k) {
                std::swap(expected[4 + 4 * k], expected[7 + 4 * k]);
                std::swap(expected[5 + 4 * k], expected[6 + 4 * k]);
            }
            ASSERT_TRUE(same_bytes(expected.data(), expected.size(), mine.data(), ours.xdrmem_getpos(&s)));
        } else {
            // Against counted opaque bytes: the same but for the pad.
            char* p = reinterpret_cast<char*>(raw.data());
            u_int m = count;
            ASSERT_TRUE(::xdr_bytes(&x, &p, &m, 100));
            ASSERT_EQ(1, ours.xdr_array_same(&s, &block, &n, 100, 1));
            const uint32_t used = xdr_getpos(&x);
            // The pad is skipped but still counted: 5 bytes end at position 4 + 8 = 12 on both
            // sides.
            ASSERT_EQ(used, ours.xdrmem_getpos(&s));
            Bytes expected(theirs.begin(), theirs.begin() + used);
            // For 5 bytes this covers offsets 9 to 11, where libtirpc wrote zeros and ours must
            // leave the fill. With a count divisible by four there is no pad and the loop does
            // nothing.
            for (uint32_t k = 4 + count; k < used; ++k) expected[k] = 0xEE;
            ASSERT_TRUE(same_bytes(expected.data(), used, mine.data(), used));
        }
        ++compared[words ? "xdr_array_same u32" : "xdr_array_same u8"];
    }
}

// The shipped library itself, freshly loaded: every word least significant
// byte first until the library is initialised; byte data unchanged.
TEST(DifferentialShippedLibrary, StartsLeastSignificantByteFirst) {
    // Loaded without the fixture, so nothing selects network order and the order in force at load
    // is what gets tested.
    Ours shipped;
    ASSERT_EQ("", shipped.load(QLX_LIBRARY_FILE));
    std::mt19937 random(7);
    uint32_t cases = 0;
    for (uint32_t i = 0; i < kCases; ++i) {
        const uint32_t value = uint32_t(random());
        // At most 19 letters, padded to 20: with the integer and the length word that makes 28
        // bytes, which fits the 32-byte buffers.
        std::string text(random() % 20, 'a');
        for (char& c : text) c = char('a' + random() % 26);
        uint8_t theirs[32], mine[32];
        XDR x;
        xdrmem_create(&x, reinterpret_cast<char*>(theirs), 32, XDR_ENCODE);
        u_int v = value;
        char* p = const_cast<char*>(text.c_str());
        ASSERT_TRUE(::xdr_u_int(&x, &v) && ::xdr_wrapstring(&x, &p));
        const uint32_t used = xdr_getpos(&x);
        OurStream s{};
        shipped.xdrmem_create(&s, mine, 32, OUR_ENCODE);
        uint32_t w = value;
        char* q = const_cast<char*>(text.c_str());
        ASSERT_EQ(1, shipped.xdr_u_int(&s, &w));
        ASSERT_EQ(1, shipped.xdr_wrapstring(&s, &q));
        uint8_t expected[32];
        std::memcpy(expected, theirs, used);
        // Reverses the two words at the front, the integer and the string's length. The text from
        // offset 8 on is left alone, since byte data has no word order.
        for (int word = 0; word < 2; ++word) {
            std::swap(expected[4 * word], expected[4 * word + 3]);
            std::swap(expected[4 * word + 1], expected[4 * word + 2]);
        }
        ASSERT_TRUE(same_bytes(expected, used, mine, shipped.xdrmem_getpos(&s)));
        ++cases;
    }
    std::printf("compared with libtirpc: shipped library, byte order at load: %u cases\n", cases);
}

}  // namespace
