// Malformed and mismatched RISC-V objects: each refused with the file and
// the field named, none reaching the writer. Every prefix of a real object
// and every single-byte change of its headers is tried as well.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "riscv_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

const char* const base = "base_function 0x20008000\nbase_data 0x20012340\n";

// A .text of auipc, jalr with one relocation of the given type at offset.
std::vector<uint8_t> one_relocation(uint32_t type, uint32_t offset, uint32_t flags = ef_rvc) {
    ElfBuilder b(em_riscv, 1, flags);
    const uint32_t text = b.add_section(".text", 1, 6, words({0x00000097, 0x000080e7}), 4);
    const uint32_t fn = b.add_symbol("base_function", 0, 0, 1, 2, 0);
    b.add_relocation(text, offset, type, fn, 0, true);
    return b.bytes();
}

struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t status;
    const char* message;
};

TEST(RiscvMalformed, RefusedByName) {
    std::vector<uint8_t> elf64 = one_relocation(19, 0);
    elf64[4] = 2;
    std::vector<uint8_t> arm = one_relocation(19, 0);
    put16(arm, 18, 40);
    const Case cases[] = {
        {"call pair running past its section", one_relocation(19, 4), QLX_MODLOAD_ERR_FORMAT,
         "bad.o: section 4 (.rela.text): relocation 0 (R_RISCV_CALL_PLT): r_offset 0x4 + its 8-byte place runs past "
         "the end of section 1 (.text) (sh_size 0x8)"},
        {"misaligned instruction place", one_relocation(16, 1), QLX_MODLOAD_ERR_RANGE,
         "bad.o: .text+0x1: R_RISCV_BRANCH against 'base_function': the place 0x20000001 is not aligned to 2 bytes"},
        {"ELF64 object", elf64, QLX_MODLOAD_ERR_FORMAT,
         "bad.o: e_ident[EI_CLASS] is 2 (ELFCLASS64): only ELF32 (1) is loaded"},
        {"ARM object", arm, QLX_MODLOAD_ERR_FORMAT, "bad.o: e_machine is 40 (ARM), the target is 243 (RISC-V)"},
        {"quad-float ABI", one_relocation(19, 0, ef_rvc | 0x6), QLX_MODLOAD_ERR_FORMAT,
         "bad.o: e_flags 0x7: the object uses the quad-float ABI, which RV32 does not have"},
    };
    for (const Case& c : cases) {
        RiscvTarget t;
        ASSERT_EQ(t.base_symbols(base), QLX_MODLOAD_OK);
        EXPECT_EQ(t.load("bad.o", c.file), c.status) << c.what << ": " << t.error();
        EXPECT_EQ(t.error(), c.message) << c.what;
        EXPECT_TRUE(t.writes.empty()) << c.what;
    }
}

TEST(RiscvMalformed, EveryPrefixOfAnObjectIsRefused) {
    const std::vector<uint8_t>& whole = test_object("rv_module.o");
    for (size_t size = 0; size < whole.size(); ++size) {
        RiscvTarget t;
        ASSERT_EQ(t.base_symbols(base), QLX_MODLOAD_OK);
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const int32_t status = t.load("cut.o", prefix);
        // The section header table is at the end: every cut loses part of it.
        EXPECT_EQ(status, QLX_MODLOAD_ERR_FORMAT) << size << " bytes: " << t.error();
        EXPECT_EQ(t.error().rfind("cut.o: ", 0), 0u) << t.error();
        EXPECT_TRUE(t.writes.empty()) << size;
    }
}

// Every byte of the ELF header and the section headers changed: a load
// either succeeds or refuses with the file named, and a refusal writes
// nothing.
TEST(RiscvMalformed, EveryHeaderByteChanged) {
    const std::vector<uint8_t>& whole = test_object("rv_module.o");
    const uint32_t shoff = get32(whole, 32);
    std::vector<size_t> offsets;
    for (size_t i = 0; i < 52; ++i) offsets.push_back(i);
    for (size_t i = shoff; i < whole.size(); ++i) offsets.push_back(i);
    for (size_t at : offsets)
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            std::vector<uint8_t> file = whole;
            file[at] ^= flip;
            RiscvTarget t;
            ASSERT_EQ(t.base_symbols(base), QLX_MODLOAD_OK);
            if (t.load("flip.o", file) == QLX_MODLOAD_OK) continue;
            EXPECT_EQ(t.error().rfind("flip.o: ", 0), 0u) << at << ": " << t.error();
            EXPECT_TRUE(t.writes.empty()) << at;
        }
}

}  // namespace
}  // namespace modload_test
