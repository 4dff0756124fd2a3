// The probe's memory and core objects through the real library: regions
// read with clnt_call, code written with object 0's memory method and run
// on the core, or, in a build of the probe without Unicorn (the Windows
// DLL), the core's answer that it has none.
#include <cstring>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// Holds at most 8 regions of three words each: start address, size and flags.
struct Regions {
    uint32_t count = 0;
    uint32_t words[3 * 8] = {};
};

// Decodes the count and then three words per region. The count is checked before the loop because
// it comes from the message and would otherwise run past words; 3 regions read 9 words, and 8 fill
// all 24. The other operations succeed without doing anything, since the struct owns no memory.
int32_t QLX_CALL xdr_regions(XdrStream* xdrs, void* object) {
    Regions& r = *static_cast<Regions*>(object);
    if (xdrs->op != XDR_OP_DECODE) return 1;
    if (!xdr_u_int(xdrs, &r.count) || r.count > 8) return 0;
    for (uint32_t i = 0; i < 3 * r.count; ++i)
        if (!xdr_u_int(xdrs, &r.words[i])) return 0;
    return 1;
}

// Argument of the memory write. The bytes stay the caller's and must live until the call returns.
struct Write {
    uint8_t* bytes;
    uint32_t length;
    uint32_t address;
};

// The counted bytes go first and the address after them, with at most 1024 bytes in one write.
int32_t QLX_CALL xdr_write(XdrStream* xdrs, void* object) {
    Write& w = *static_cast<Write*>(object);
    return xdr_bytes(xdrs, &w.bytes, &w.length, 1024) && xdr_u_int(xdrs, &w.address);
}

struct CoreCall {
    uint32_t words[5];  // address, step limit, count, two arguments
};

// The same loop serves encoding and decoding, because xdr_u_int follows the stream's operation.
int32_t QLX_CALL xdr_core_call(XdrStream* xdrs, void* object) {
    CoreCall& c = *static_cast<CoreCall*>(object);
    for (uint32_t& w : c.words)
        if (!xdr_u_int(xdrs, &w)) return 0;
    return 1;
}

// The null cpu makes the decoder allocate the string, which clnt_freeresult must release later.
// The 0xFF keeps a field that was never decoded from passing for 0.
struct CoreDescription {
    char* cpu = nullptr;
    uint32_t emulated = 0xFF, stack_top = 0;
};

// When freeing, only the string owns memory, so the two numbers are skipped.
int32_t QLX_CALL xdr_core_description(XdrStream* xdrs, void* object) {
    CoreDescription& d = *static_cast<CoreDescription*>(object);
    if (!xdr_string(xdrs, &d.cpu, 64)) return 0;
    if (xdrs->op == XDR_OP_FREE) return 1;
    return xdr_u_int(xdrs, &d.emulated) && xdr_u_int(xdrs, &d.stack_top);
}

struct CoreAnswer {
    uint32_t outcome = 0xFF, value = 0, pc = 0;
};

// Reads outcome, value and pc in wire order; there is nothing to free.
int32_t QLX_CALL xdr_core_answer(XdrStream* xdrs, void* object) {
    CoreAnswer& a = *static_cast<CoreAnswer*>(object);
    if (xdrs->op != XDR_OP_DECODE) return 1;
    return xdr_u_int(xdrs, &a.outcome) && xdr_u_int(xdrs, &a.value) && xdr_u_int(xdrs, &a.pc);
}

class CoreObject : public E2eTest {
protected:
    void SetUp() override {
        connection_ = EMU_connect_named("\\\\.\\QLX770m2", "qlx770m.out");
        ASSERT_EQ(0, connection_.id);
    }
    void TearDown() override { EXPECT_EQ(3, EMU_disconnect(&connection_)); }
    EmuConnection connection_ = {};
};

}  // namespace

TEST_F(CoreObject, RegionsCodeAndACallThroughTheLibrary) {
    EmuConnection memory = EMU_load_interface("memory", &connection_, 0);
    ASSERT_EQ(5, memory.id);
    Regions regions;
    ASSERT_EQ(0u, clnt_call(&memory, 0, nullptr, nullptr, xdr_regions, &regions, 25));
    ASSERT_EQ(3u, regions.count);
    // Three adjoining words describe each region. The third one ends at 0x20010000 + 0x10000 =
    // 0x20020000, which is the stack top expected further down.
    const uint32_t expected[9] = {0x00000000, 0x10000, QSIM_REGION_READ | QSIM_REGION_EXECUTE,
                                  0x20000000, 0x10000, 7u | QSIM_REGION_MODULES,
                                  0x20010000, 0x10000, QSIM_REGION_READ | QSIM_REGION_WRITE};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(expected[i], regions.words[i]) << i;

    // adds r0, r0, r1; bx lr
    uint8_t code[4] = {0x40, 0x18, 0x70, 0x47};
    // The address lies in the second region, 0x100 bytes past its start. The code bytes are the
    // little-endian halfwords 0x1840 and 0x4770.
    Write write{code, 4, 0x20000100};
    // Object 0 is reached through the connection record itself, without loading an interface.
    ASSERT_EQ(0u, clnt_call(&connection_, 4, xdr_write, &write, nullptr, nullptr, 25));
    EmuConnection core = EMU_load_interface("core", &connection_, 0);
    ASSERT_EQ(6, core.id);
    // Bit 0 of the address selects Thumb state, so code written at 0x20000100 is called at
    // 0x20000101. The two arguments arrive in r0 and r1, and 40 + 2 gives the 42 checked below.
    CoreCall call{{0x20000101, 0, 2, 40, 2}};
    CoreAnswer answer;
    ASSERT_EQ(0u, clnt_call(&core, 0, xdr_core_call, &call, xdr_core_answer, &answer, 25));
    // Which build of the probe this is: the build knows whether it found Unicorn.
    CoreDescription description;
    ASSERT_EQ(0u, clnt_call(&core, 1, nullptr, nullptr, xdr_core_description, &description, 25));
    ASSERT_NE(nullptr, description.cpu);
    EXPECT_STREQ("cortex-m3", description.cpu);
    EXPECT_EQ(QLX_SIM_EXPECT_CORE, description.emulated);
    EXPECT_EQ(0x20020000u, description.stack_top);
    // Releases the cpu string, so it has to come after the last comparison that reads it.
    clnt_freeresult(xdr_core_description, &description);
    // A probe without a core still answers the call, so clnt_call returned 0 in both cases and
    // only the outcome tells them apart.
    if (QLX_SIM_EXPECT_CORE) {
        EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), answer.outcome);
        EXPECT_EQ(42u, answer.value);
    } else {
        EXPECT_EQ(uint32_t(QSIM_CORE_UNAVAILABLE), answer.outcome);
        EXPECT_EQ(0u, answer.value);
    }
}
