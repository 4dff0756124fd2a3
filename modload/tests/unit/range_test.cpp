// Every field at the edge of its range and one past it, and alignment
// refusals, with the exact text of the refusal. ranges.o has one
// relocation per section, each against its own symbol; each case moves one
// symbol and leaves the others where they fit.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Where the loader puts ranges.o in the usual regions (checked below).
constexpr uint32_t call_place = 0x20000000, jump24_place = 0x20000004, jump19_place = 0x20000008, jump11_place = 0x2000000c, jump8_place = 0x2000000e,
                   pc8_place = 0x20000010, abs16_place = 0x20000020, abs8_place = 0x20000022;

// An address for each symbol ranges.o refers to, chosen so that every relocation fits. Branch
// targets are odd because they are Thumb functions; the low bit is not part of the distance. For
// example t_jump8 gives 0x20000040 - (0x2000000e + 4) = 46, well below 254, and t_pc8 gives
// 0x20000100 - 0x20000014 = 236, a multiple of 4 below 1020. Returned by value, so a caller may
// change its copy freely.
std::map<std::string, uint32_t> in_range() {
    return {{"t_call", 0x20001001},   {"t_jump24", 0x20001001}, {"t_jump19", 0x20001001},
            {"t_jump11", 0x20000101}, {"t_jump8", 0x20000041},  {"t_pc8", 0x20000100},
            {"t_pc12", 0x20000200},   {"t_movw", 0x12345678},   {"t_abs16", 0x1234},
            {"t_abs8", 0x12},         {"t_prel31", 0x20000000}, {"t_jump6", 0x20000060},
            {"t_abs5", 0x40},         {"t_alu", 0x12345679},    {"t_adr", 0x20000200}};
}

// Loads ranges.o with one symbol moved and the others in range, so that a refusal can come only
// from the relocation against that symbol. An empty name moves nothing.
int32_t load_with(RecordedTarget& t, const std::string& symbol, uint32_t address) {
    auto symbols = in_range();
    // Assignment through [] replaces a known name but would add an unknown one. A misspelt symbol
    // in a case therefore leaves the real one in range, and the load succeeds.
    if (!symbol.empty()) symbols[symbol] = address;
    std::string list;
    // The longest line is an 8-letter name, a space, 0x, 8 digits, a newline and the terminator,
    // 21 bytes in all.
    char line[64];
    for (const auto& [name, value] : symbols) {
        std::snprintf(line, sizeof line, "%s 0x%x\n", name.c_str(), value);
        list += line;
    }
    const int32_t rc = t.base_symbols(list);
    // The symbols must be in place before the object, whose references are resolved during the
    // load. If the list itself is refused, that status is returned and the object is not tried.
    return rc != QLX_MODLOAD_OK ? rc : t.load_object("ranges.o");
}

// The cases compute their addresses from the place constants, so a change in placement would turn
// an edge into some other distance. This test then fails with the section that moved, which is
// easier to read than a row of wrong values in the range cases.
TEST(Ranges, LayoutTheCasesAssume) {
    RecordedTarget t;
    ASSERT_EQ(load_with(t, "", 0), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.section("ranges.o", ".text.call").address, call_place);
    EXPECT_EQ(t.section("ranges.o", ".text.jump11").address, jump11_place);
    EXPECT_EQ(t.section("ranges.o", ".text.jump8").address, jump8_place);
    EXPECT_EQ(t.section("ranges.o", ".text.pc8").address, pc8_place);
    EXPECT_EQ(t.section("ranges.o", ".data.abs16").address, abs16_place);
    EXPECT_EQ(t.section("ranges.o", ".data.abs8").address, abs8_place);
}

// One load with one symbol moved. The address is built from the field value wanted: for the upper
// edge of t_call, 0x20000000 + 4 + 0xfffffe + 1 = 0x21000003, from which the loader drops the
// Thumb bit and subtracts the place + 4, leaving 16777214. Two more is the first value past the
// edge, as these fields count in steps of 2.
struct RangeCase {
    const char* symbol;
    uint32_t address;
    int32_t status;
    const char* message;  // "" when the load succeeds
};

class RangeCases : public ::testing::TestWithParam<RangeCase> {};

TEST_P(RangeCases, EdgeAndOnePast) {
    const RangeCase& c = GetParam();
    // A new target for each case, so that no earlier load can shift the sections away from the
    // assumed places.
    RecordedTarget t;
    EXPECT_EQ(load_with(t, c.symbol, c.address), c.status) << t.error();
    // Compared for success too: the error text must be empty after a load that worked.
    EXPECT_EQ(t.error(), c.message);
    if (c.status != QLX_MODLOAD_OK) {
        // The relocations are checked before anything is sent out, so a refused module leaves the
        // target's memory alone.
        EXPECT_TRUE(t.writes.empty());
    }
}

// Thumb targets are odd (Thumb functions in the list); the field holds
// target - (place + 4).
INSTANTIATE_TEST_SUITE_P(
    Thumb, RangeCases,
    ::testing::Values(
        RangeCase{"t_call", call_place + 4 + 0xfffffe + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_call", call_place + 4 + 0x1000000 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.call+0x0: relocation truncated to fit: R_ARM_THM_CALL against 't_call': value "
                  "16777216 (0x1000000) is outside the range -16777216..16777214 in steps of 2"},
        RangeCase{"t_call", call_place + 4 - 0x1000000 + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_call", call_place + 4 - 0x1000002 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.call+0x0: relocation truncated to fit: R_ARM_THM_CALL against 't_call': value "
                  "-16777218 (0xfefffffe) is outside the range -16777216..16777214 in steps of 2"},
        RangeCase{"t_jump24", jump24_place + 4 + 0xfffffe + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump24", jump24_place + 4 + 0x1000000 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.jump24+0x0: relocation truncated to fit: R_ARM_THM_JUMP24 against 't_jump24': "
                  "value 16777216 (0x1000000) is outside the range -16777216..16777214 in steps of 2"},
        RangeCase{"t_jump19", jump19_place + 4 + 0xffffe + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump19", jump19_place + 4 - 0x100000 + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump19", jump19_place + 4 + 0x100000 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.jump19+0x0: relocation truncated to fit: R_ARM_THM_JUMP19 against 't_jump19': "
                  "value 1048576 (0x100000) is outside the range -1048576..1048574 in steps of 2"},
        RangeCase{"t_jump11", jump11_place + 4 + 2046 + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump11", jump11_place + 4 - 2048 + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump11", jump11_place + 4 + 2048 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.jump11+0x0: relocation truncated to fit: R_ARM_THM_JUMP11 against 't_jump11': "
                  "value 2048 (0x800) is outside the range -2048..2046 in steps of 2"},
        RangeCase{"t_jump8", jump8_place + 4 + 254 + 1, QLX_MODLOAD_OK, ""},
        RangeCase{"t_jump8", jump8_place + 4 - 258 + 1, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.jump8+0x0: relocation truncated to fit: R_ARM_THM_JUMP8 against 't_jump8': value "
                  "-258 (0xfffffefe) is outside the range -256..254 in steps of 2"},
        RangeCase{"t_pc8", pc8_place + 4 + 1020, QLX_MODLOAD_OK, ""},
        RangeCase{"t_pc8", pc8_place + 4 + 1024, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.pc8+0x0: relocation truncated to fit: R_ARM_THM_PC8 against 't_pc8': value 1024 "
                  "(0x400) is outside the range 0..1020 in steps of 4"},
        RangeCase{"t_pc8", pc8_place + 4 + 6, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.pc8+0x0: R_ARM_THM_PC8 against 't_pc8': value 6 (0x6) is not a multiple of 4 "
                  "(the field takes 0..1020 in steps of 4)"},
        RangeCase{"t_abs16", 65535, QLX_MODLOAD_OK, ""},
        RangeCase{"t_abs16", 65536, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .data.abs16+0x0: relocation truncated to fit: R_ARM_ABS16 against 't_abs16': value "
                  "65536 (0x10000) is outside the range -32768..65535"},
        RangeCase{"t_abs8", 255, QLX_MODLOAD_OK, ""},
        RangeCase{"t_abs8", 256, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .data.abs8+0x0: relocation truncated to fit: R_ARM_ABS8 against 't_abs8': value 256 "
                  "(0x100) is outside the range -128..255"},
        RangeCase{"t_abs5", 124, QLX_MODLOAD_OK, ""},
        RangeCase{"t_abs5", 128, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.abs5+0x0: relocation truncated to fit: R_ARM_THM_ABS5 against 't_abs5': value 128 "
                  "(0x80) is outside the range 0..124 in steps of 4"},
        RangeCase{"t_abs5", 6, QLX_MODLOAD_ERR_RANGE,
                  "ranges.o: .text.abs5+0x0: R_ARM_THM_ABS5 against 't_abs5': value 6 (0x6) is not a multiple of 4 "
                  "(the field takes 0..124 in steps of 4)"}));

// Fields whose encoding is more than one run of bits, checked against the
// architecture's decoding of the instruction.
TEST(Ranges, EncodingsOfSplitFields) {
    RecordedTarget t;
    ASSERT_EQ(load_with(t, "t_jump19", jump19_place + 4 - 0x80000 + 1), QLX_MODLOAD_OK) << t.error();
    // Thumb code is a sequence of halfwords, each stored with its low byte first, so a 32-bit
    // instruction is read as two halves and not as one word.
    auto half = [&](uint32_t address) {
        const auto b = t.memory(address, 2);
        return uint32_t{b[0]} | (uint32_t{b[1]} << 8);
    };
    // BEQ.W by -0x80000: S:J2:J1:imm6:imm11:0 is 1:1:0:000000:00000000000,
    // so S (hw1 bit 10) and J2 (hw2 bit 11) are set, J1 (hw2 bit 13) clear.
    EXPECT_EQ(half(jump19_place), 0xf400u) << std::hex << half(jump19_place);
    // 0x8000 is the fixed part of a conditional branch and 0x0800 is J2. Unlike in BL, the J bits
    // are stored here as they are, without being combined with S.
    EXPECT_EQ(half(jump19_place + 2), 0x8800u) << std::hex << half(jump19_place + 2);
    // MOVW/MOVT of 0x12345678: imm4:i:imm3:imm8 split over both halves.
    const uint32_t movw = t.section("ranges.o", ".text.movw").address;
    // The first half reads 0xf245 0x6078: imm4 = 5, i = 0, imm3 = 6, imm8 = 0x78, together 0x5678.
    // The second reads 0xf2c1 0x2034: 1, 0, 2 and 0x34, together 0x1234.
    EXPECT_EQ(hex_bytes(t.memory(movw, 8)), "45 f2 78 60 c1 f2 34 20");
    // MOVS with the four bytes of t_alu; G0 carries the Thumb bit of the odd (Thumb function) address.
    const uint32_t alu = t.section("ranges.o", ".text.alu_abs").address;
    // Each instruction has its immediate in its first byte, so the value reads 12, 34, 56, 79 from
    // the highest byte to the lowest.
    EXPECT_EQ(hex_bytes(t.memory(alu, 8)), "12 20 34 21 56 22 79 23");
    // CBZ forward by 0x20000060 - (place + 4): i:imm5 split.
    const uint32_t cbz = t.section("ranges.o", ".text.jump6").address;
    // CBZ only branches forward, by 0 to 126 bytes. The subtraction is unsigned, so a target below
    // the place would wrap to a huge number and be caught here too.
    ASSERT_LT(0x20000060u - (cbz + 4), 127u);
    const uint32_t offset = 0x20000060u - (cbz + 4);
    // Bit 6 of the distance goes to bit 9, bits 5 to 1 go to bits 7 to 3, and bit 0 is not stored.
    // A distance of 0x44 would give 0xb100 + 0x200 + 0x10 = 0xb310.
    EXPECT_EQ(half(cbz), 0xb100u | ((offset >> 6) << 9) | (((offset >> 1) & 0x1f) << 3));
    // ADR.W: an address above the place is ADDW, below SUBW.
    const uint32_t adr = t.section("ranges.o", ".text.adr").address;
    // The instruction counts from its own address + 4 rounded down to a multiple of 4, so a place
    // that is 2 modulo 4 must be rounded before the subtraction.
    const uint32_t distance = 0x20000200u - ((adr & ~3u) + 4);
    // The mask leaves out bit 10, which belongs to the distance; what remains tells ADDW (0xf20f)
    // from SUBW (0xf2af).
    EXPECT_EQ(half(adr) & 0xfbffu, 0xf20fu);
    // Puts the 12-bit distance together again from i, imm3 and imm8. Bits 8 to 11 of the second
    // half hold the destination register and are left out.
    EXPECT_EQ(((half(adr) >> 10) & 1) << 11 | ((half(adr + 2) >> 12) & 7) << 8 | (half(adr + 2) & 0xff), distance);
}

}  // namespace
}  // namespace modload_test
