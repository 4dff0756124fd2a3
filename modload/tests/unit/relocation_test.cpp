// Relocations whose result is more than a field: ARM/Thumb interworking,
// calls to undefined weak functions, RELA addends, refusals by name.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Loads small objects, reads the patched words back from the recorded memory and decodes them, so
// that a branch is judged by where it goes and not only by its bits. word_at reads four bytes with
// the lowest first; thumb_at swaps its halves for 32-bit Thumb instructions, and its result goes
// to thumb_branch_target. Where a relocation has to be refused, the tests compare the whole
// message, and most of them put the symbols in place first so that the refusal has a single cause.
uint32_t word_at(const RecordedTarget& t, uint32_t address) {
    const auto b = t.memory(address, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}
// A 32-bit Thumb instruction: first halfword in the high half.
uint32_t thumb_at(const RecordedTarget& t, uint32_t address) {
    // The first halfword lies at the lower address and so ends up in the low half: the bytes af f3
    // 00 80 read as 0x8000f3af and become 0xf3af8000.
    const uint32_t w = word_at(t, address);
    return (w << 16) | (w >> 16);
}
// The target of a Thumb BL/BLX at place, decoded as the architecture does.
uint32_t thumb_branch_target(uint32_t insn, uint32_t place) {
    const uint32_t s = (insn >> 26) & 1, j1 = (insn >> 13) & 1, j2 = (insn >> 11) & 1;
    // The two bits below the sign are stored inverted and combined with S, so that small distances
    // have J1 = J2 = 1. For 0xf000f800, S is 0 and both J bits are 1, so i1 and i2 are 0 and the
    // target is place + 4.
    const uint32_t i1 = ~(j1 ^ s) & 1, i2 = ~(j2 ^ s) & 1;
    uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | (((insn >> 16) & 0x3ff) << 12) | ((insn & 0x7ff) << 1);
    // The immediate has 25 bits with S on top; a backward branch needs bits 25 to 31 filled for
    // the unsigned addition to wrap to the right address.
    if (s) imm |= 0xfe000000u;
    // Bit 12 is set in BL and clear in BLX. BLX arrives in ARM state, where instructions are word
    // aligned, hence the rounding of its base.
    const bool blx = (insn & 0x1000) == 0;
    return (blx ? ((place + 4) & ~3u) : place + 4) + imm;
}

TEST(Interworking, ArmAndThumbCallsBecomeBlx) {
    RecordedTarget t;
    ASSERT_EQ(t.load_object("arm_module.o"), QLX_MODLOAD_OK) << t.error();
    const uint32_t arm_fn = t.lookup("arm_fn"), arm_other = t.lookup("arm_other"), thumb_fn = t.lookup("thumb_fn");
    ASSERT_EQ(arm_fn & 1, 0u);
    ASSERT_EQ(thumb_fn & 1, 1u);
    // ARM BL to Thumb: BLX with the H bit; BL to ARM stays BL.
    const uint32_t blx = word_at(t, arm_fn + 4);
    // The shift drops bit 24, which in this BLX is the H bit and not part of the opcode.
    EXPECT_EQ(blx >> 25, 0x7du) << std::hex << blx;
    // Moving the 24-bit field to the top and shifting back by 6 extends the sign and multiplies by
    // 4 in one go: 0xfffffe becomes -8.
    int32_t offset = static_cast<int32_t>((blx & 0xffffff) << 8) >> 6;
    // H adds the 2 bytes that a count of words cannot express, since a Thumb function may start at
    // any halfword.
    offset |= static_cast<int32_t>((blx >> 23) & 2);
    // In ARM state the program counter reads 8 past the instruction, which itself sits at arm_fn +
    // 4.
    EXPECT_EQ(arm_fn + 4 + 8 + static_cast<uint32_t>(offset), thumb_fn & ~1u);
    const uint32_t bl = word_at(t, arm_fn + 8);
    EXPECT_EQ(bl >> 24, 0xebu) << std::hex << bl;
    EXPECT_EQ(arm_fn + 8 + 8 + (static_cast<uint32_t>(static_cast<int32_t>((bl & 0xffffff) << 8) >> 6)), arm_other);
    // Thumb BL to ARM at a place 2 modulo 4: BLX, its target from the place rounded down.
    const uint32_t place = (thumb_fn & ~1u) + 2;
    // Only a place that is not a multiple of 4 shows whether the loader rounds it; with an aligned
    // place both ways give the same target.
    ASSERT_EQ(place % 4, 2u);
    const uint32_t insn = thumb_at(t, place);
    // The mask keeps the fixed bits and the lowest bit, which must be 0 in a BLX because its
    // distance is a multiple of 4.
    EXPECT_EQ(insn & 0xf800d001u, 0xf000c000u) << std::hex << insn;
    EXPECT_EQ(thumb_branch_target(insn, place), arm_fn);
    // Pointers: the Thumb bit on the Thumb function only.
    const uint32_t data = t.section("arm_module.o", ".data").address;
    EXPECT_EQ(word_at(t, data), arm_fn);
    EXPECT_EQ(word_at(t, data + 4), thumb_fn);
}

// A base image whose two functions are absolute symbols (section index 0xfff1), so each test can
// put them where it likes. The low bit of the address gives the state: even for ARM, odd for
// Thumb.
ElfBuilder base_with_functions(uint32_t arm_address, uint32_t thumb_address) {
    ElfBuilder b(40, 2);
    b.add_section(".text", 1, 6, words({0}));
    b.add_symbol("arm_state_fn", arm_address, 4, 1, 2, 0xfff1);
    b.add_symbol("thumb_target", thumb_address, 4, 1, 2, 0xfff1);
    return b;
}

TEST(Interworking, ArmJumpToThumbNeedsVeneer) {
    RecordedTarget t;
    ASSERT_EQ(t.base_elf(base_with_functions(0x08000100, 0x08000201).bytes()), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.load_object("arm_jump.o"), QLX_MODLOAD_ERR_RANGE);
    // The value is 0x08000200 - (0x20000000 + 8) = -402652680, which is also beyond the 32 MiB
    // reach of the branch. The change of state is reported first, because a nearer target would
    // not help.
    EXPECT_EQ(t.error(),
              "arm_jump.o: .text+0x0: R_ARM_JUMP24 against 'thumb_target': value -402652680 (0xe80001f8): the branch "
              "goes from ARM to Thumb state, which needs a veneer (a call with BL can change state; the loader adds "
              "no veneers)");
    EXPECT_TRUE(t.writes.empty());
}

TEST(Interworking, ArmStateTargetRefusedOnMProfile) {
    RecordedTarget t;
    // The ARM function lies a few hundred bytes from the call, well within reach, so only its
    // state can cause the refusal.
    ASSERT_EQ(t.base_elf(base_with_functions(0x20000100, 0x08000201).bytes()), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.load_object("v6m_module.o"), QLX_MODLOAD_ERR_RANGE);
    EXPECT_EQ(t.error(),
              "v6m_module.o: .text+0x2: R_ARM_THM_CALL against 'arm_state_fn': value 536871168 (0x20000100): the "
              "target is an ARM-state function, but the object is built for an M-profile core, which has no ARM "
              "state");
}

// GNU ld writes a NOP for a call or jump to an undefined weak function; the
// ABI makes the call a no-op.
TEST(UndefinedWeak, CallsBecomeNops) {
    // No base image and no symbols are given, so the weak names stay undefined and the load must
    // still succeed.
    RecordedTarget t;
    ASSERT_EQ(t.load_object("weak_calls.o"), QLX_MODLOAD_OK) << t.error();
    const uint32_t text = t.section("weak_calls.o", ".text").address;
    EXPECT_EQ(hex_bytes(t.memory(text, 8)), "af f3 00 80 af f3 00 80");

    RecordedTarget v6m;
    ASSERT_EQ(v6m.load_object("v6m_weak.o"), QLX_MODLOAD_OK) << v6m.error();
    // ARMv6-M lacks the 32-bit NOP, so the call becomes 0xe000, a branch to just past the next
    // halfword, followed by the 16-bit NOP 0xbf00.
    EXPECT_EQ(hex_bytes(v6m.memory(v6m.section("v6m_weak.o", ".text").address, 4)), "00 e0 00 bf");

    RecordedTarget arm;
    ASSERT_EQ(arm.load_object("arm_weak.o"), QLX_MODLOAD_OK) << arm.error();
    const uint32_t code = arm.section("arm_weak.o", ".text").address;
    // The top four bits of an ARM instruction are its condition: 0xe runs always, 0x0 only when
    // equal.
    EXPECT_EQ(word_at(arm, code), 0xe320f000u);
    EXPECT_EQ(word_at(arm, code + 4), 0x0320f000u) << "the condition is kept";
    EXPECT_EQ(word_at(arm, code + 8), 0xe320f000u);
}

TEST(Rela, ExplicitAddendsOverTheBytes) {
    ElfBuilder b;
    // The old contents differ from every expected result, so an addend wrongly taken from the
    // bytes would show.
    const uint32_t data = b.add_section(".data", 1, 3, words({0xdeadbeef, 0xdeadbeef, 0xdeadbeef}));
    const uint32_t target = b.add_symbol("target", 0, 0, 1, 1, 0);
    b.add_relocation(data, 0, 2 /* ABS32 */, target, 0x10, true);
    b.add_relocation(data, 4, 3 /* REL32 */, target, -4, true);
    b.add_relocation(data, 8, 42 /* PREL31 */, target, 0, true);
    RecordedTarget t;
    ASSERT_EQ(t.base_symbols("target 0x20008000\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load("rela.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    const uint32_t at = t.section("rela.o", ".data").address;
    EXPECT_EQ(word_at(t, at), 0x20008010u);
    // Target + addend - place, where the place is the address of the second word, not the start of
    // the section.
    EXPECT_EQ(word_at(t, at + 4), 0x20008000u - 4 - (at + 4));
    EXPECT_EQ(word_at(t, at + 8), 0x80000000u | ((0x20008000u - (at + 8)) & 0x7fffffffu)) << "bit 31 kept";
}

TEST(Refusal, UnimplementedTypeNamed) {
    ElfBuilder b;
    const uint32_t data = b.add_section(".data", 1, 3, words({0}));
    const uint32_t target = b.add_symbol("tls_thing", 0, 0, 1, 1, 0);
    b.add_relocation(data, 0, 108 /* TLS_LE32 */, target);
    RecordedTarget t;
    // The symbol is defined, so the refusal can only be about the type.
    ASSERT_EQ(t.base_symbols("tls_thing 0x10\n"), QLX_MODLOAD_OK);
    EXPECT_EQ(t.load("tls.o", b.bytes()), QLX_MODLOAD_ERR_UNSUPPORTED);
    EXPECT_EQ(t.error(), "tls.o: .data+0x0: R_ARM_TLS_LE32 against 'tls_thing': the loader does not implement "
                         "R_ARM_TLS_LE32 (relocation 0 of .rel.data)");
    ElfBuilder c;
    const uint32_t d2 = c.add_section(".data", 1, 3, words({0}));
    // Type 250 has no name to print and symbol 0 is the empty entry, so the message falls back to
    // numbers for both.
    c.add_relocation(d2, 0, 250, 0);
    EXPECT_EQ(t.load("odd.o", c.bytes()), QLX_MODLOAD_ERR_UNSUPPORTED);
    EXPECT_EQ(t.error(), "odd.o: .data+0x0: relocation type 250 against symbol 0: the loader does not implement "
                         "relocation type 250 (relocation 0 of .rel.data)");
    EXPECT_TRUE(t.writes.empty());
}

TEST(Refusal, FloatAbiMismatch) {
    RecordedTarget t({{0x20000000, 0x1000, 7}}, 0x05000400 /* hard float */, true);
    // The flags differ from the target's only in the float bits, 0x200 against 0x400.
    ElfBuilder soft(40, 1, 0x05000200);
    soft.add_section(".text", 1, 6, words({0}));
    EXPECT_EQ(t.load("soft.o", soft.bytes()), QLX_MODLOAD_ERR_FORMAT);
    EXPECT_EQ(t.error(), "soft.o: e_flags 0x5000200: the object uses the soft-float ABI, the target the hard-float ABI "
                         "(e_flags 0x5000400)");
}

}  // namespace
}  // namespace modload_test
