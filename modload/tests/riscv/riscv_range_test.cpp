// Every branch and jump field at the edges of its range, one step past
// them, and off its alignment: with C (2-byte targets) and without (4-byte
// targets). Each case is one instruction at the start of the code region
// with one RELA relocation against a base-image symbol placed at the
// offset the case names.
#include <gtest/gtest.h>

#include <cstdio>

#include "elf_builder.h"
#include "riscv_fixture.h"

namespace modload_test {
namespace {

// The offsets in the table are relative to this address, so the test checks that the code really
// landed here.
constexpr uint32_t place = 0x20000000;  // where the loader puts the case's .text

// One instruction, the distance it must reach, and whether the loader should accept it.
struct Edge {
    const char* name;
    uint32_t type;
    uint32_t instruction;  // 2 bytes for the compressed kinds
    // 64 bits wide so that both negative distances and ones above 0x7fffffff can be written as
    // they are.
    int64_t offset;        // target - place
    uint32_t flags;        // e_flags: with or without C
    int32_t status;
};

constexpr uint32_t r_branch = 16, r_jal = 17, r_call = 19, r_rvc_branch = 44, r_rvc_jump = 45, r_32_pcrel = 57;
// The immediate fields of these encodings are zero, so what the decoders read after a load comes
// from the relocation alone.
constexpr uint32_t beq = 0x00b50063, jal = 0x0000006f, auipc = 0x00000097, c_beqz = 0xc101, c_j = 0xa001;
constexpr int32_t ok = QLX_MODLOAD_OK, range = QLX_MODLOAD_ERR_RANGE;

// Ranges follow from the signed field widths with an implied zero bit: 13 bits for a branch, 21
// for jal, 9 for c.beqz, 12 for c.j. The highest branch offset is thus 4094, and 4092 when targets
// must be multiples of 4.
const Edge edges[] = {
    {"branch lowest", r_branch, beq, -4096, ef_rvc, ok},
    {"branch highest", r_branch, beq, 4094, ef_rvc, ok},
    {"branch below", r_branch, beq, -4098, ef_rvc, range},
    {"branch above", r_branch, beq, 4096, ef_rvc, range},
    {"branch odd", r_branch, beq, 3, ef_rvc, range},
    {"branch without C, 2 off", r_branch, beq, 2, 0, range},
    {"branch without C, highest", r_branch, beq, 4092, 0, ok},
    {"jal lowest", r_jal, jal, -(1 << 20), ef_rvc, ok},
    {"jal highest", r_jal, jal, (1 << 20) - 2, ef_rvc, ok},
    {"jal below", r_jal, jal, -(1 << 20) - 2, ef_rvc, range},
    {"jal above", r_jal, jal, 1 << 20, ef_rvc, range},
    {"jal without C, 2 off", r_jal, jal, 0x1002, 0, range},
    {"c.beqz lowest", r_rvc_branch, c_beqz, -256, ef_rvc, ok},
    {"c.beqz highest", r_rvc_branch, c_beqz, 254, ef_rvc, ok},
    {"c.beqz below", r_rvc_branch, c_beqz, -258, ef_rvc, range},
    {"c.beqz above", r_rvc_branch, c_beqz, 256, ef_rvc, range},
    {"c.j lowest", r_rvc_jump, c_j, -2048, ef_rvc, ok},
    {"c.j highest", r_rvc_jump, c_j, 2046, ef_rvc, ok},
    {"c.j below", r_rvc_jump, c_j, -2050, ef_rvc, range},
    {"c.j above", r_rvc_jump, c_j, 2048, ef_rvc, range},
    // auipc + jalr reach every address modulo 2^32, as RV32 computes them.
    {"call far forward", r_call, auipc, 0x7ffff000, ef_rvc, ok},
    {"call far backward", r_call, auipc, -0x20000000, ef_rvc, ok},
    {"call wrapping", r_call, auipc, 0x9ffff000, ef_rvc, ok},
    {"call odd", r_call, auipc, 0x1001, ef_rvc, range},
    {"call without C, 2 off", r_call, auipc, 0x1002, 0, range},
    {"32_pcrel wrapping", r_32_pcrel, 0, 0xe0000000, ef_rvc, ok},
    {"plt32 wrapping", 59, 0, 0xe0000000, ef_rvc, ok},
};

// Uses the type, instruction and flags of the row; the offset enters later, through the address
// given to edge_target.
std::vector<uint8_t> edge_object(const Edge& e) {
    ElfBuilder b(em_riscv, 1, e.flags);
    const bool compressed = e.type == r_rvc_branch || e.type == r_rvc_jump;
    // A compressed instruction is stored low byte first and padded with two zero bytes to fill a
    // word. The others get a jalr after them, which the call relocation patches together with the
    // auipc.
    std::vector<uint8_t> code = compressed ? std::vector<uint8_t>{static_cast<uint8_t>(e.instruction),
                                                                  static_cast<uint8_t>(e.instruction >> 8), 0, 0}
                                           : words({e.instruction, 0x000080e7 /* jalr ra */});
    const uint32_t text = b.add_section(".text", 1, 6, code, 4);
    // Marks the start of .text so that the test can look up where it was placed.
    b.add_symbol("edge_case", 0, 0, 1, 2, static_cast<uint16_t>(text));
    // Section index 0 leaves the symbol undefined, so it resolves to the base symbol of that name.
    const uint32_t target = b.add_symbol("edge_target", 0, 0, 1, 0, 0);
    b.add_relocation(text, 0, e.type, target, 0, true);
    return b.bytes();
}

class RiscvEdges : public ::testing::TestWithParam<Edge> {};

TEST_P(RiscvEdges, AcceptedInRangeRefusedPast) {
    const Edge& e = GetParam();
    RiscvTarget t;
    char line[64];
    // The cast reduces the sum modulo 2^32. For "32_pcrel wrapping", 0x20000000 + 0xe0000000 =
    // 0x100000000, so the target is address 0.
    std::snprintf(line, sizeof line, "edge_target 0x%x\n", static_cast<uint32_t>(place + e.offset));
    ASSERT_EQ(t.base_symbols(line), QLX_MODLOAD_OK) << t.error();
    ASSERT_EQ(t.load("edge.o", edge_object(e)), e.status) << e.name << ": " << t.error();
    // A refused row has no relocated instruction to decode; it must have written nothing.
    if (e.status != ok) {
        EXPECT_TRUE(t.writes.empty());
        return;
    }
    ASSERT_EQ(t.lookup("edge_case"), place);
    const uint32_t target = static_cast<uint32_t>(place + e.offset);
    switch (e.type) {
    case r_branch: EXPECT_EQ(place + b_immediate(t.word(place)), target); break;
    case r_jal: EXPECT_EQ(place + j_immediate(t.word(place)), target); break;
    case r_rvc_branch: EXPECT_EQ(place + cb_immediate(t.half(place)), target); break;
    case r_rvc_jump: EXPECT_EQ(place + cj_immediate(t.half(place)), target); break;
    case r_call:
        // The auipc supplies the upper 20 bits and the jalr after it the signed low 12. Both count
        // from the auipc's address, hence place and not place + 4.
        EXPECT_EQ(place + u_immediate(t.word(place)) + i_immediate(t.word(place + 4)), target);
        break;
    // The two 32-bit data relocations fill the whole word with target - place, and the unsigned
    // sum wraps back to the target.
    default: EXPECT_EQ(place + t.word(place), target);
    }
}

// Test names may hold only letters, digits and underscores, so "c.beqz lowest" becomes
// "c_beqz_lowest". Row names must stay distinct after this replacement.
INSTANTIATE_TEST_SUITE_P(Fields, RiscvEdges, ::testing::ValuesIn(edges), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

// The refusals' texts: as a linker's "relocation truncated to fit", naming
// module, place, type, symbol, value and range.
TEST(RiscvEdgeTexts, OutOfRangeAndMisaligned) {
    {
        RiscvTarget t;
        ASSERT_EQ(t.base_symbols("edge_target 0x20001000\n"), QLX_MODLOAD_OK);
        // The row's offset and status are not used here. The target is 0x1000 past the place, one
        // step of 2 beyond the highest offset, 4094.
        EXPECT_EQ(t.load("edge.o", edge_object({"", r_branch, beq, 0, ef_rvc, ok})), range);
        EXPECT_EQ(t.error(), "edge.o: .text+0x0: relocation truncated to fit: R_RISCV_BRANCH against 'edge_target': "
                             "value 4096 (0x1000) is outside the range -4096..4094 in steps of 2");
    }
    {
        RiscvTarget t;
        ASSERT_EQ(t.base_symbols("edge_target 0x20000102\n"), QLX_MODLOAD_OK);
        // 0x102 is well within the range of jal, so the refusal is about alignment alone: 258
        // leaves 2 when divided by 4, and flags 0 mean no C.
        EXPECT_EQ(t.load("edge.o", edge_object({"", r_jal, jal, 0, 0, ok})), range);
        EXPECT_EQ(t.error(), "edge.o: .text+0x0: R_RISCV_JAL against 'edge_target': value 258 (0x102) is not a "
                             "multiple of 4 (the field takes -1048576..1048572 in steps of 4)");
    }
}

}  // namespace
}  // namespace modload_test
