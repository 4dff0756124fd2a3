// ARM-state relocations: BL and B ranges, MOVW/MOVT in both kinds, V4BX
// left alone, and the platform's choice for TARGET1 (ABS32) and TARGET2
// (REL32), as GNU ld makes them for arm-none-eabi.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Where the loader is expected to put the two branch sections. The tests need these addresses
// before loading, to choose symbols at an exact distance; the first test then checks the placement
// itself.
constexpr uint32_t call_place = 0x20000000, jump24_place = 0x20000004;

// Defines the symbols arm_ranges.o needs at default addresses, with one of them moved to address,
// and loads the object. An empty symbol name keeps all the defaults. A failure in the symbol list
// is returned before any load is tried.
int32_t load_arm(RecordedTarget& t, const std::string& symbol, uint32_t address) {
    std::map<std::string, uint32_t> symbols = {
        {"a_call", 0x20001000}, {"a_jump24", 0x20001000}, {"a_movw", 0x12345678},
        {"a_data", 0x20002000}, {"a_thumb", 0x20003001}};
    if (!symbol.empty()) symbols[symbol] = address;
    std::string list;
    for (const auto& [name, value] : symbols) list += name + " " + std::to_string(value) + "\n";
    const int32_t rc = t.base_symbols(list);
    return rc != QLX_MODLOAD_OK ? rc : t.load_object("arm_ranges.o");
}

// Reads a little-endian word from the recorded writes; a word never written comes back as
// 0xeeeeeeee.
uint32_t word_at(const RecordedTarget& t, uint32_t address) {
    const auto b = t.memory(address, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

TEST(ArmState, BranchRangesAndEncodings) {
    {
        RecordedTarget t;
        // An ARM-state branch counts from its own address plus 8. The distance 0x1fffffc is the
        // farthest forward: divided by 4 it is 0x7fffff, the largest positive 24-bit field, hence
        // 0xeb7fffff.
        ASSERT_EQ(load_arm(t, "a_call", call_place + 8 + 0x1fffffc), QLX_MODLOAD_OK) << t.error();
        EXPECT_EQ(t.section("arm_ranges.o", ".text.call").address, call_place);
        EXPECT_EQ(word_at(t, call_place), 0xeb7fffffu);
        EXPECT_EQ(t.section("arm_ranges.o", ".text.jump24").address, jump24_place);
        // 0x20001000 - (0x20000004 + 8) is 0xff4, and a quarter of that is 0x3fd. The leading 1 is
        // the NE condition.
        EXPECT_EQ(word_at(t, jump24_place), 0x1a0003fdu) << "the condition kept";
    }
    {
        RecordedTarget t;
        // One step of 4 beyond the farthest forward target accepted above.
        EXPECT_EQ(load_arm(t, "a_call", call_place + 8 + 0x2000000), QLX_MODLOAD_ERR_RANGE);
        EXPECT_EQ(t.error(), "arm_ranges.o: .text.call+0x0: relocation truncated to fit: R_ARM_CALL against 'a_call': "
                             "value 33554432 (0x2000000) is outside the range -33554432..33554428 in steps of 4");
    }
    {
        RecordedTarget t;
        // The lowest reachable distance is -0x2000000, so this target is one step too far back.
        EXPECT_EQ(load_arm(t, "a_jump24", jump24_place + 8 - 0x2000004), QLX_MODLOAD_ERR_RANGE);
        EXPECT_EQ(t.error(), "arm_ranges.o: .text.jump24+0x0: relocation truncated to fit: R_ARM_JUMP24 against "
                             "'a_jump24': value -33554436 (0xfdfffffc) is outside the range -33554432..33554428 in "
                             "steps of 4");
    }
    {
        // BL to an odd list address (a Thumb function): BLX, the H bit from bit 1.
        RecordedTarget t;
        ASSERT_EQ(load_arm(t, "a_call", 0x20001003), QLX_MODLOAD_OK) << t.error();
        // Without the Thumb bit the target is 0x20001002, at distance 0xffa from the place plus 8.
        // The field is 0xffa / 4 = 0x3fe, and the remaining 2 sets the H bit, turning 0xfa into
        // 0xfb.
        EXPECT_EQ(word_at(t, call_place), 0xfb0003feu);
    }
}

TEST(ArmState, MovwMovtDataKindsAndV4bx) {
    RecordedTarget t;
    ASSERT_EQ(load_arm(t, "", 0), QLX_MODLOAD_OK) << t.error();
    const uint32_t movw = t.section("arm_ranges.o", ".text.movw").address;
    // The 16-bit value is split into 4 bits at bit 16 and 12 bits at bit 0: the low half 0x5678
    // gives 5 and 0x678, the high half 0x1234 gives 1 and 0x234.
    EXPECT_EQ(word_at(t, movw), 0xe3050678u);
    EXPECT_EQ(word_at(t, movw + 4), 0xe3410234u);
    // Each half is relative to its own instruction, so the MOVT subtracts movw + 12 and not the
    // place of the MOVW before it. The 8 that a branch adds plays no part here.
    const uint32_t prel_low = (0x12345678u - (movw + 8)) & 0xffff, prel_high = (0x12345678u - (movw + 12)) >> 16;
    EXPECT_EQ(word_at(t, movw + 8), 0xe3001000u | ((prel_low >> 12) << 16) | (prel_low & 0xfff));
    EXPECT_EQ(word_at(t, movw + 12), 0xe3401000u | ((prel_high >> 12) << 16) | (prel_high & 0xfff));
    EXPECT_EQ(word_at(t, t.section("arm_ranges.o", ".text.v4bx").address), 0xe12fff1eu) << "bx lr as it was";
    const uint32_t data = t.section("arm_ranges.o", ".data.targets").address;
    EXPECT_EQ(word_at(t, data), 0x20002000u) << "TARGET1 as ABS32";
    EXPECT_EQ(word_at(t, data + 4), 0x20002000u - (data + 4)) << "TARGET2 as REL32";
    // a_thumb is listed as 0x20003001. The two NOI kinds drop bit 0, while the plain ABS32 and
    // REL32 that follow keep it.
    EXPECT_EQ(word_at(t, data + 8), 0x20003000u) << "ABS32_NOI: no Thumb bit";
    EXPECT_EQ(word_at(t, data + 12), 0x20003000u - (data + 12));
    EXPECT_EQ(word_at(t, data + 16), 0x20003001u);
    EXPECT_EQ(word_at(t, data + 20), 0x20003001u - (data + 20));
    // The relocations applied, by kind.
    qlx_modload_module_info info;
    ASSERT_EQ(qlx_modload_module(t.get(), 0, &info), QLX_MODLOAD_OK);
    std::map<std::string, uint32_t> kinds;
    for (uint32_t i = 0; i < info.relocation_kind_count; ++i) {
        qlx_modload_relocation_count c;
        qlx_modload_module_relocations(t.get(), 0, i, &c);
        kinds[c.type_name] = c.count;
    }
    // Comparing whole maps ignores the order in which kinds are reported, but fails on a missing
    // or an extra one. R_ARM_V4BX is counted although its instruction stays as it was.
    EXPECT_EQ(kinds, (std::map<std::string, uint32_t>{{"R_ARM_ABS32", 1}, {"R_ARM_REL32", 1}, {"R_ARM_CALL", 1},
                                                       {"R_ARM_JUMP24", 1}, {"R_ARM_TARGET1", 1}, {"R_ARM_V4BX", 1},
                                                       {"R_ARM_TARGET2", 1}, {"R_ARM_MOVW_ABS_NC", 1},
                                                       {"R_ARM_MOVT_ABS", 1}, {"R_ARM_MOVW_PREL_NC", 1},
                                                       {"R_ARM_MOVT_PREL", 1}, {"R_ARM_ABS32_NOI", 1},
                                                       {"R_ARM_REL32_NOI", 1}}));
}

}  // namespace
}  // namespace modload_test
