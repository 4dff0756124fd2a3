// Real objects of the GNU assembler, loaded against a base image's
// symbols: every relocated field decoded as the core reads it and compared
// with the address it must reach.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "riscv_fixture.h"

namespace modload_test {
namespace {

const char* const base = "base_function 0x20008000\nbase_data 0x20012340\n";

TEST(RiscvRelocation, EveryInstructionFieldReachesItsTarget) {
    RiscvTarget t;
    ASSERT_EQ(t.base_symbols(base), QLX_MODLOAD_OK) << t.error();
    ASSERT_EQ(t.load_object("rv_module.o"), QLX_MODLOAD_OK) << t.error();
    const uint32_t text = t.lookup("rv_entry"), counter = t.lookup("rv_counter");
    const uint32_t table = t.section_address("rv_module.o", ".rodata");
    const uint32_t local = text + 0x38;
    ASSERT_EQ(text, t.section_address("rv_module.o", ".text"));
    // lui + lw / sw: %hi and %lo of rv_counter and rv_counter + 4.
    const int32_t hi = u_immediate(t.word(text));
    EXPECT_EQ(static_cast<uint32_t>(hi + i_immediate(t.word(text + 4))), counter);
    EXPECT_EQ(static_cast<uint32_t>(hi + s_immediate(t.word(text + 8))), counter + 4);
    // auipc + lw and auipc + sw: the low parts found through their labels.
    EXPECT_EQ(text + 0xc + u_immediate(t.word(text + 0xc)) + i_immediate(t.word(text + 0x10)), table);
    EXPECT_EQ(text + 0x14 + u_immediate(t.word(text + 0x14)) + s_immediate(t.word(text + 0x18)), table + 8);
    // call and tail: auipc + jalr.
    EXPECT_EQ(text + 0x1c + u_immediate(t.word(text + 0x1c)) + i_immediate(t.word(text + 0x20)), 0x20008000u);
    EXPECT_EQ(text + 0x24 + u_immediate(t.word(text + 0x24)) + i_immediate(t.word(text + 0x28)), local);
    // beq, jal, c.beqz, c.j.
    EXPECT_EQ(text + 0x2c + b_immediate(t.word(text + 0x2c)), local);
    EXPECT_EQ(text + 0x30 + j_immediate(t.word(text + 0x30)), local);
    EXPECT_EQ(text + 0x34 + cb_immediate(t.half(text + 0x34)), local);
    EXPECT_EQ(text + 0x36 + cj_immediate(t.half(text + 0x36)), local);
    // The opcodes and registers around the fields are untouched.
    EXPECT_EQ(t.word(text) & 0xfff, 0x537u);             // lui a0
    EXPECT_EQ(t.word(text + 0x2c) & 0x01fff07fu, 0x00b50063u);  // beq a0, a1
    EXPECT_EQ(t.half(text + 0x34) & 0xe383, 0xc101u);     // c.beqz a0
    // Data: an absolute word, one into the base image, a PC-relative difference.
    EXPECT_EQ(t.word(counter + 8), text);
    EXPECT_EQ(t.word(counter + 12), 0x20012344u);
    EXPECT_EQ(t.word(counter + 16), local - (counter + 16));
    EXPECT_EQ(t.applied("rv_module.o", "R_RISCV_PCREL_LO12_I"), 1u);
    EXPECT_EQ(t.applied("rv_module.o", "R_RISCV_CALL_PLT"), 2u);
}

TEST(RiscvRelocation, RelaxMarksArePassedOver) {
    RiscvTarget t;
    ASSERT_EQ(t.base_symbols(base), QLX_MODLOAD_OK) << t.error();
    ASSERT_EQ(t.load_object("rv_relax.o"), QLX_MODLOAD_OK) << t.error();
    const uint32_t text = t.lookup("rv_relaxed");
    // Not relaxed: the auipc + jalr stays, lui + addi stays.
    EXPECT_EQ(t.word(text) & 0x7f, 0x17u);
    EXPECT_EQ(text + u_immediate(t.word(text)) + i_immediate(t.word(text + 4)), 0x20008000u);
    EXPECT_EQ(static_cast<uint32_t>(u_immediate(t.word(text + 8)) + i_immediate(t.word(text + 12))), 0x20012340u);
    EXPECT_EQ(t.applied("rv_relax.o", "R_RISCV_RELAX"), 3u);
}

TEST(RiscvRelocation, LabelDifferencesOfEveryWidth) {
    RiscvTarget t;
    ASSERT_EQ(t.load_object("rv_tables.o"), QLX_MODLOAD_OK) << t.error();
    const uint32_t d = t.lookup("rv_differences");
    // call (8 bytes), ret (2 bytes with C): .Lend - start = 8, .Lafter - start = 10.
    const std::vector<uint8_t> expected = {8,    10, 0, 10, 0, 0, 0, 10, 0, 0, 0, 0, 0,
                                           0,    0,  0x48, 10, 10, 0, 10, 0, 0, 0};
    EXPECT_EQ(t.memory(d, 23), expected);
}

TEST(RiscvRelocation, AlignIsRefusedAskingForNoRelax) {
    RiscvTarget t;
    EXPECT_EQ(t.load_object("rv_align.o"), QLX_MODLOAD_ERR_RANGE);
    EXPECT_EQ(t.error(),
              "rv_align.o: .text+0x6: R_RISCV_ALIGN against symbol 0: value 14 (0xe): R_RISCV_ALIGN marks that many "
              "bytes of padding for the linker to cut to the alignment, which needs relaxation; the loader does not "
              "relax: compile the module with -mno-relax");
    EXPECT_TRUE(t.writes.empty());
}

}  // namespace
}  // namespace modload_test

namespace modload_test {
namespace {

// A call to an undefined weak function goes to address 0, as GNU ld
// writes it: auipc ra, 0 and jalr ra from x0 (lld 14 writes a jalr from
// ra, a call to the auipc itself).
TEST(RiscvRelocation, CallToUndefinedWeakGoesToZero) {
    ElfBuilder b(em_riscv, 1, ef_rvc);
    const uint32_t text = b.add_section(".text", 1, 6, words({0x00000097, 0x000080e7}), 4);
    const uint32_t weak = b.add_symbol("absent", 0, 0, 2, 2, 0);
    b.add_relocation(text, 0, 19, weak, 0, true);
    RiscvTarget t;
    ASSERT_EQ(t.load("weak.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.word(0x20000000), 0x00000097u);
    EXPECT_EQ(t.word(0x20000004), 0x000000e7u);
}

// The label arithmetic with an addend, as the psABI gives it (V - S - A),
// and 64-bit fields with a 32-bit symbol value taken as unsigned: GNU ld
// adds a SUB's addend, lld 14 sign-extends the symbol; the loader follows
// the psABI in the one and GNU ld in the other.
TEST(RiscvRelocation, SubtractsTheAddendAndZeroExtendsSymbols) {
    ElfBuilder b(em_riscv, 1, ef_rvc);
    std::vector<uint8_t> data = words({0xb01df1bf, 0, 0});
    const uint32_t section = b.add_section(".data", 1, 3, data, 4);
    const uint32_t low = b.add_symbol("low", 0, 0, 1, 1, 0);
    const uint32_t high = b.add_symbol("high", 0, 0, 1, 1, 0);
    b.add_relocation(section, 0, 39, low, -4, true);  // SUB32
    b.add_relocation(section, 4, 36, high, 0, true);  // ADD64
    RiscvTarget t;
    ASSERT_EQ(t.base_symbols("low 0x556fbf4a\nhigh 0x80000010\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load("arith.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    const uint32_t at = t.section_address("arith.o", ".data");
    EXPECT_EQ(t.word(at), 0x5aae3279u);
    EXPECT_EQ(t.word(at + 4), 0x80000010u);
    EXPECT_EQ(t.word(at + 8), 0u);
}

}  // namespace
}  // namespace modload_test
