// The core object: functions placed in target memory through object 0's
// memory methods, called on the emulated core, their results, stores, step
// limits and faults; a build without Unicorn answers that it has no core.
#include "sim_fixture.h"

namespace {

const uint16_t HOST_PORT = 0x51;
const uint16_t CORE_OBJECT = 6;
const uint32_t MODULE_RAM = 0x20000000;  // rwx in both images
const uint32_t FLASH = 0x00000000;       // r-x
const uint32_t DATA_RAM = 0x20010000;    // rw-

struct Outcome {
    uint8_t status;  // of the RPC call
    uint32_t outcome, value, pc;
};

Bytes le16s(std::initializer_list<uint16_t> halfwords) {
    Bytes out;
    for (uint16_t h : halfwords) out.insert(out.end(), {uint8_t(h), uint8_t(h >> 8)});
    return out;
}

Bytes le32s(std::initializer_list<uint32_t> words) {
    Bytes out;
    for (uint32_t w : words) out = cat({out, le32(w)});
    return out;
}

class SimCoreTest : public SimTest {
protected:
    uint32_t start(const char* image) {
        h_ = connect(image);
        return h_;
    }
    void place(uint32_t address, const Bytes& code) {
        Bytes block = cat({be32(uint32_t(code.size())), code});
        while (block.size() % 4) block.push_back(0);
        ASSERT_EQ(0, send_port0(h_, cat({call_header(0, 4, HOST_PORT, sequence_++), block, be32(address)})));
    }
    Outcome run(uint32_t address, std::vector<uint32_t> arguments, uint32_t steps = 0) {
        Bytes args = cat({be32(address), be32(steps), be32(uint32_t(arguments.size()))});
        for (uint32_t a : arguments) args = cat({args, be32(a)});
        Received r = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, sequence_++), args}));
        Outcome o{0xFF, 0, 0, 0};
        if (r.bytes.size() < 8) return o;
        o.status = r.bytes[2];
        if (r.bytes.size() == 20) {
            auto word = [&](size_t at) {
                return uint32_t(r.bytes[at]) << 24 | uint32_t(r.bytes[at + 1]) << 16 |
                       uint32_t(r.bytes[at + 2]) << 8 | r.bytes[at + 3];
            };
            o.outcome = word(8);
            o.value = word(12);
            o.pc = word(16);
        }
        return o;
    }
    uint32_t h_ = 0;
    uint16_t sequence_ = 1;
};

// Thumb: r0 = r0 + r1 + r2 + r3, through the stack (push/pop) so the stack
// pointer must be usable.
const Bytes THUMB_SUM4 = le16s({0xB500, 0x1840, 0x18D2, 0x1880, 0xBD00});
// ARM: add r0, r0, r1; bx lr
const Bytes ARM_ADD = le32s({0xE0800001, 0xE12FFF1E});

}  // namespace

TEST_F(SimCoreTest, DescribesItsCore) {
    start("qlx770m.bin");
    Received r = call(h_, call_header(CORE_OBJECT, 1, HOST_PORT, 1));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), xdr_text("cortex-m3"), be32(qsim_core_available() ? 1 : 0),
                                be32(0x20020000)}),
                           r.bytes));
    EXPECT_TRUE(same_bytes(reply_header(2, 2), call(h_, call_header(CORE_OBJECT, 2, HOST_PORT, 2)).bytes));
    // More than four arguments, or fewer words than the count says: not decoded.
    Received too_many = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, 3), be32(MODULE_RAM), be32(0), be32(5),
                                      be32(1), be32(2), be32(3), be32(4), be32(5)}));
    EXPECT_TRUE(same_bytes(reply_header(3, 3), too_many.bytes));
    Received short_args = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, 4), be32(MODULE_RAM), be32(0), be32(2),
                                        be32(1)}));
    EXPECT_TRUE(same_bytes(reply_header(3, 4), short_args.bytes));
}

TEST_F(SimCoreTest, WithoutUnicornTheCallAnswersThatThereIsNoCore) {
    if (qsim_core_available()) GTEST_SKIP() << "this build has a core";
    start("qlx770m.bin");
    place(MODULE_RAM, THUMB_SUM4);
    Outcome o = run(MODULE_RAM | 1, {1, 2});
    EXPECT_EQ(0, o.status);
    EXPECT_EQ(uint32_t(QSIM_CORE_UNAVAILABLE), o.outcome);
}

TEST_F(SimCoreTest, CortexMRunsThumbFunctionsAndReturnsR0) {
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn";
    start("qlx770m.bin");
    place(MODULE_RAM + 0x100, THUMB_SUM4);
    struct Case {
        std::vector<uint32_t> arguments;
        uint32_t r0;
    } cases[] = {{{}, 0}, {{5}, 5}, {{5, 7}, 12}, {{1, 2, 3}, 6}, {{1, 2, 3, 0xFFFFFFFA}, 0}};
    for (const Case& c : cases) {
        Outcome o = run(MODULE_RAM + 0x101, c.arguments);
        EXPECT_EQ(0, o.status);
        EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), o.outcome) << c.arguments.size();
        EXPECT_EQ(c.r0, o.value) << c.arguments.size();
    }
    // On an M-profile core every call starts in Thumb state, bit 0 or not.
    EXPECT_EQ(12u, run(MODULE_RAM + 0x100, {5, 7}).value);
}

TEST_F(SimCoreTest, StoresLandInTargetMemoryAndPermissionsHold) {
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn";
    start("qlx770m.bin");
    // str r1, [r0]; ldr r0, [r0]; bx lr
    place(MODULE_RAM, le16s({0x6001, 0x6800, 0x4770}));
    Outcome stored = run(MODULE_RAM, {DATA_RAM + 0x40, 0xCAFEF00D});
    EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), stored.outcome);
    EXPECT_EQ(0xCAFEF00Du, stored.value);
    Received back = call(h_, cat({call_header(0, 6, HOST_PORT, 90), be32(DATA_RAM + 0x40), be32(4)}));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 90), be32(4), le32(0xCAFEF00D)}), back.bytes));

    struct Fault {
        const char* what;
        uint32_t address;
        std::vector<uint32_t> arguments;
        uint32_t value;
    } faults[] = {
        {"store into read-only flash", MODULE_RAM, {FLASH + 0x10, 1}, FLASH + 0x10},
        {"store outside every region", MODULE_RAM, {0x40000000, 1}, 0x40000000},
        {"run from memory without execute", DATA_RAM, {}, DATA_RAM},
        {"run from outside every region", 0x30000000, {}, 0x30000000},
    };
    for (const Fault& f : faults) {
        Outcome o = run(f.address, f.arguments);
        EXPECT_EQ(0, o.status) << f.what;
        EXPECT_EQ(uint32_t(QSIM_CORE_MEMORY_FAULT), o.outcome) << f.what;
        EXPECT_EQ(f.value, o.value) << f.what;
    }
    uint8_t flash[4] = {9, 9, 9, 9};
    ASSERT_EQ(0, qsim_read_memory(h_, FLASH + 0x10, flash, 4));
    EXPECT_TRUE(same_bytes(Bytes(4, 0), Bytes(flash, flash + 4)));
}

TEST_F(SimCoreTest, StepLimitAndExceptionsEndTheCall) {
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn";
    start("qlx770m.bin");
    place(MODULE_RAM, le16s({0xE7FE}));          // b .
    place(MODULE_RAM + 0x10, le16s({0xDE00}));   // udf #0
    place(MODULE_RAM + 0x20, le16s({0xBE01}));   // bkpt #1
    Outcome loop = run(MODULE_RAM, {}, 1000);
    EXPECT_EQ(uint32_t(QSIM_CORE_STEP_LIMIT), loop.outcome);
    EXPECT_EQ(MODULE_RAM, loop.pc & ~1u);
    Outcome undefined = run(MODULE_RAM + 0x10, {});
    EXPECT_EQ(uint32_t(QSIM_CORE_EXCEPTION), undefined.outcome);
    EXPECT_EQ(MODULE_RAM + 0x10, undefined.pc & ~1u);
    EXPECT_EQ(uint32_t(QSIM_CORE_EXCEPTION), run(MODULE_RAM + 0x20, {}).outcome);
    // The engine is made anew for each call: a fault leaves nothing behind.
    place(MODULE_RAM + 0x100, THUMB_SUM4);
    EXPECT_EQ(9u, run(MODULE_RAM + 0x101, {4, 5}).value);
}

TEST_F(SimCoreTest, ArmStateCoreRunsArmAndThumbFunctions) {
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn";
    start("qlx770a.bin");
    Received r = call(h_, call_header(CORE_OBJECT, 1, HOST_PORT, 1));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), xdr_text("cortex-a7"), be32(1), be32(0x20020000)}), r.bytes));
    place(MODULE_RAM, ARM_ADD);
    place(MODULE_RAM + 0x100, THUMB_SUM4);
    // ARM: ldr r12, [pc] ... a call from ARM code into the Thumb function
    // and back: push {lr}; ldr r12, =thumb; blx r12; add r0, r0, #1; pop {pc}
    place(MODULE_RAM + 0x200, le32s({0xE52DE004, 0xE59FC008, 0xE12FFF3C, 0xE2800001, 0xE49DF004,
                                     MODULE_RAM + 0x101}));
    Outcome arm = run(MODULE_RAM, {40, 2});
    EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), arm.outcome);
    EXPECT_EQ(42u, arm.value);
    Outcome thumb = run(MODULE_RAM + 0x101, {1, 2, 3, 4});
    EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), thumb.outcome);
    EXPECT_EQ(10u, thumb.value);
    Outcome both = run(MODULE_RAM + 0x200, {1, 2, 3, 4});
    EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), both.outcome);
    EXPECT_EQ(11u, both.value);
}
