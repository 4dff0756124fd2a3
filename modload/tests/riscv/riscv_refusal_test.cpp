// What the RISC-V family refuses, by name: other float ABIs and base ISAs
// than the target's, PC-relative low parts without their high part, and
// every relocation type it does not implement.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "riscv_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// The first two blocks expect a refusal from a mismatch in one property, the last two load the
// same objects on a target whose flags match.
TEST(RiscvFlags, FloatAbiAndBaseIsaMustMatchTheTarget) {
    {
        // Passing true makes the flags count as the target's own. Here they are 0x5, C with
        // double-float, against the object's 0x3, C with single-float.
        RiscvTarget t(ef_rvc | ef_float_double, true);
        EXPECT_EQ(t.load_object("rv_module_f.o"), QLX_MODLOAD_ERR_FORMAT);
        EXPECT_EQ(t.error(), "rv_module_f.o: e_flags 0x3: the object uses the single-float ABI, the target the "
                             "double-float ABI (e_flags 0x5)");
        EXPECT_TRUE(t.writes.empty());
    }
    {
        // The float ABI agrees, soft on both sides, so the E bit (0x8) is what differs.
        RiscvTarget t(ef_rvc, true);
        EXPECT_EQ(t.load_object("rv_module_e.o"), QLX_MODLOAD_ERR_FORMAT);
        EXPECT_EQ(t.error(), "rv_module_e.o: e_flags 0x9: the object is RV32E code, the target RV32I (e_flags 0x1); "
                             "the register sets of their calling conventions differ");
    }
    {
        RiscvTarget t(ef_rvc | ef_float_single, true);
        // The accepted loads need the symbols the module calls; the refused ones above are stopped
        // by their flags without them.
        EXPECT_EQ(t.base_symbols("base_function 0x20008000\nbase_data 0x20012340\n"), QLX_MODLOAD_OK);
        EXPECT_EQ(t.load_object("rv_module_f.o"), QLX_MODLOAD_OK) << t.error();
    }
    {
        RiscvTarget t(ef_rvc | ef_rve, true);
        EXPECT_EQ(t.base_symbols("base_function 0x20008000\nbase_data 0x20012340\n"), QLX_MODLOAD_OK);
        EXPECT_EQ(t.load_object("rv_module_e.o"), QLX_MODLOAD_OK) << t.error();
    }
}

// The base image's e_flags are the target's when none were given.
TEST(RiscvFlags, BaseImageSetsTheFloatAbi) {
    // Type 2 is ET_EXEC, which a base image must be.
    ElfBuilder base(em_riscv, 2, ef_rvc | ef_float_double);
    base.add_section(".text", 1, 6, words({0x00008067}));
    // Section index 0xfff1 is SHN_ABS: the value is the address itself, whatever section the image
    // has.
    base.add_symbol("base_function", 0x20008000, 4, 1, 2, 0xfff1);
    base.add_symbol("base_data", 0x20012340, 4, 1, 1, 0xfff1);
    // Built without flags, so the target has no ABI of its own until the base image is added. The
    // image must therefore come before the module.
    RiscvTarget t;
    const std::vector<uint8_t> image = base.bytes();
    ASSERT_EQ(qlx_modload_add_base_elf(t.get(), "base.elf", image.data(), image.size()), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.load_object("rv_relax.o"), QLX_MODLOAD_ERR_FORMAT);
    EXPECT_EQ(t.error(), "rv_relax.o: e_flags 0x1: the object uses the soft-float ABI, the target the double-float "
                         "ABI (e_flags 0x5)");
    EXPECT_TRUE(t.writes.empty());
}

// The same object is loaded twice against addresses 2 bytes apart. The call sits at 0x20000000, so
// the first distance is 0x8002, which leaves 2 when divided by 4, and the second is 0x8004, a
// multiple of 4.
TEST(RiscvFlags, CodeWithoutCNeedsWordAlignedTargets) {
    RiscvTarget t;
    ASSERT_EQ(t.base_symbols("base_function 0x20008002\n"), QLX_MODLOAD_OK);
    EXPECT_EQ(t.load_object("rv_module_i.o"), QLX_MODLOAD_ERR_RANGE);
    EXPECT_NE(t.error().find("R_RISCV_CALL_PLT against 'base_function': value 32770 (0x8002) is not a multiple of 4"),
              std::string::npos)
        << t.error();
    RiscvTarget aligned;
    ASSERT_EQ(aligned.base_symbols("base_function 0x20008004\n"), QLX_MODLOAD_OK);
    EXPECT_EQ(aligned.load_object("rv_module_i.o"), QLX_MODLOAD_OK) << aligned.error();
}

// A .text of auipc, addi with the relocations given, against 'far'.
std::vector<uint8_t> pair_object(uint32_t hi_type, uint32_t lo_type, int32_t lo_addend) {
    ElfBuilder b(em_riscv, 1, ef_rvc);
    const uint32_t text = b.add_section(".text", 1, 6, words({0x00000517, 0x00050513}), 4);
    // The low part refers to this label on the auipc, not to far. The loader has to find the high
    // part's relocation at the label's address to learn the real target.
    const uint32_t label = b.add_symbol(".Lpcrel_hi0", 0, 0, 0, 0, static_cast<uint16_t>(text));
    const uint32_t far = b.add_symbol("far", 0, 0, 1, 0, 0);
    // A hi_type of 0 leaves the high part out altogether.
    if (hi_type != 0) b.add_relocation(text, 0, hi_type, far, 0, true);
    b.add_relocation(text, 4, lo_type, label, lo_addend, true);
    return b.bytes();
}

TEST(RiscvPairs, LowPartNeedsItsHighPart) {
    // The rows are: no high part at all; type 26, R_RISCV_HI20, which sits at the right address
    // but is absolute and does not count; and a proper type 23 pair whose low part has a nonzero
    // addend.
    struct Case {
        uint32_t hi_type;
        int32_t lo_addend;
        const char* text;
    } cases[] = {
        {0, 0,
         "pair.o: .text+0x4: R_RISCV_PCREL_LO12_I against '.Lpcrel_hi0': value 536870912 (0x20000000): the symbol of "
         "a PCREL_LO12 relocation must label an instruction with an R_RISCV_PCREL_HI20 relocation, and there is none "
         "at its address"},
        {26, 0,
         "pair.o: .text+0x4: R_RISCV_PCREL_LO12_I against '.Lpcrel_hi0': value 536870912 (0x20000000): the symbol of "
         "a PCREL_LO12 relocation must label an instruction with an R_RISCV_PCREL_HI20 relocation, and there is none "
         "at its address"},
        {23, 4,
         "pair.o: .text+0x4: R_RISCV_PCREL_LO12_I against '.Lpcrel_hi0': value 4 (0x4): a PCREL_LO12 relocation must "
         "have addend 0 (its offset comes from its PCREL_HI20)"},
    };
    for (const Case& c : cases) {
        RiscvTarget t;
        ASSERT_EQ(t.base_symbols("far 0x20004000\n"), QLX_MODLOAD_OK);
        EXPECT_EQ(t.load("pair.o", pair_object(c.hi_type, 24, c.lo_addend)), QLX_MODLOAD_ERR_RANGE);
        EXPECT_EQ(t.error(), c.text);
        EXPECT_TRUE(t.writes.empty());
    }
    // Control: the same object with a PC-relative high part and addend 0 loads, so the refusals
    // come from what each row changed.
    RiscvTarget t;
    ASSERT_EQ(t.base_symbols("far 0x20004000\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load("pair.o", pair_object(23, 24, 0)), QLX_MODLOAD_OK) << t.error();
    // far is 0x4000 from the auipc, which splits into an upper part of 0x4000 and a low part of 0.
    // The low immediate is read from the second instruction but completes the first one's address.
    EXPECT_EQ(0x20000000 + u_immediate(t.word(0x20000000)) + i_immediate(t.word(0x20000004)), 0x20004000u);
}

// Known types are reported by their ELF names, and 200, which has none, by its number. The status
// is UNSUPPORTED, distinct from the format and range errors of broken objects.
TEST(RiscvRefusals, TypesNotImplementedAreNamed) {
    struct Case {
        uint32_t type;
        const char* name;
    } cases[] = {
        {2, "R_RISCV_64"},           {20, "R_RISCV_GOT_HI20"},     {21, "R_RISCV_TLS_GOT_HI20"},
        {22, "R_RISCV_TLS_GD_HI20"}, {29, "R_RISCV_TPREL_HI20"},   {30, "R_RISCV_TPREL_LO12_I"},
        {31, "R_RISCV_TPREL_LO12_S"}, {32, "R_RISCV_TPREL_ADD"},   {47, "R_RISCV_GPREL_LO12_I"},
        {49, "R_RISCV_GPREL_HI20"},  {60, "R_RISCV_SET_ULEB128"},  {61, "R_RISCV_SUB_ULEB128"},
        {62, "R_RISCV_TLSDESC_HI20"}, {65, "R_RISCV_TLSDESC_CALL"}, {200, "relocation type 200"},
    };
    for (const Case& c : cases) {
        ElfBuilder b(em_riscv, 1, ef_rvc);
        // The instructions are the same for each row, since the refusal depends on the type and
        // not on the code at the place.
        const uint32_t text = b.add_section(".text", 1, 6, words({0x00000517, 0x00050513}), 4);
        const uint32_t far = b.add_symbol("far", 0, 0, 1, 0, 0);
        b.add_relocation(text, 0, c.type, far, 0, true);
        RiscvTarget t;
        // Defining far rules out an undefined symbol as the reason for the refusal.
        ASSERT_EQ(t.base_symbols("far 0x20004000\n"), QLX_MODLOAD_OK);
        EXPECT_EQ(t.load("x.o", b.bytes()), QLX_MODLOAD_ERR_UNSUPPORTED) << c.name;
        // The name is expected twice, once in the place's description and once in the reason,
        // followed by the relocation's index and section.
        EXPECT_EQ(t.error(), std::string("x.o: .text+0x0: ") + c.name + " against 'far': the loader does not implement " +
                                 c.name + " (relocation 0 of .rela.text)");
        EXPECT_TRUE(t.writes.empty());
    }
}

}  // namespace
}  // namespace modload_test
