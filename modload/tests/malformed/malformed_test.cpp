// Malformed objects, each a clear refusal naming the file and the field:
// none crashes and none reaches the writer.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "elf_builder.h"
#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// A small valid object: code, data, a global, a relocation, a group.
ElfBuilder valid_builder() {
    // Section indices follow the order of the add_section calls, so .text is 1, .data 2 and
    // .text.inline 3. Several edits and expected messages use these indices and the ones after
    // them as literals, so adding or reordering a section here means updating the table.
    ElfBuilder b;
    const uint32_t text = b.add_section(".text", 1, 6, words({0x47704770, 0}));
    const uint32_t data = b.add_section(".data", 1, 3, words({0, 0}));
    // Flags 6 are SHF_ALLOC and SHF_EXECINSTR; 0x200 adds SHF_GROUP, which ELF requires on a
    // section that is a group member.
    const uint32_t inline_text = b.add_section(".text.inline", 1, 6 | 0x200, words({0x47704770}));
    // The local section symbol comes first because ELF puts local symbols before global and weak
    // ones. With the null symbol at index 0, fn becomes symbol 2 and the table has 4 entries, as
    // the messages below expect.
    b.add_symbol("", 0, 0, 0, 3, static_cast<uint16_t>(text));
    const uint32_t fn = b.add_symbol("fn", 1, 4, 1, 2, static_cast<uint16_t>(text));
    const uint32_t signature = b.add_symbol("inline_fn", 1, 4, 2, 2, static_cast<uint16_t>(inline_text));
    // Type 2 is R_ARM_ABS32, a 4-byte place. At offset 4 it ends exactly at the end of the 8-byte
    // .data, so the unedited object is in bounds.
    b.add_relocation(data, 4, 2, fn);
    b.add_group(signature, {inline_text});
    return b;
}

// One row of the table: an edit that breaks the valid object in one way, and the refusal expected
// for it.
struct Malformed {
    const char* what;
    // Changes the file bytes in place. The builder is passed along so that the edit can ask where
    // a header lies.
    std::function<void(std::vector<uint8_t>&, const ElfBuilder&)> edit;
    int32_t status;
    // Null when the exact text is not pinned; the status and the "bad.o: " prefix are still
    // checked.
    const char* message;
};

// File offset of an Elf32_Shdr. The edits add field offsets to it: 0 sh_name, 4 sh_type, 16
// sh_offset, 20 sh_size, 32 sh_addralign.
uint32_t section_header(const ElfBuilder& b, uint32_t index) { return b.section_header_offset(index); }

// Each edit leaves the rest of the object valid, so the refusal can be tied to the one field named
// in the message.
const Malformed cases[] = {
    {"empty file", [](std::vector<uint8_t>& f, const ElfBuilder&) { f.clear(); }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: e_ident: not an ELF file (no \\x7fELF magic in the first 4 bytes)"},
    {"truncated header", [](std::vector<uint8_t>& f, const ElfBuilder&) { f.resize(30); }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: ELF header truncated: the file has 30 bytes, the header needs 52"},
    {"ELF64", [](std::vector<uint8_t>& f, const ElfBuilder&) { f[4] = 2; }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: e_ident[EI_CLASS] is 2 (ELFCLASS64): only ELF32 (1) is loaded"},
    {"big-endian", [](std::vector<uint8_t>& f, const ElfBuilder&) { f[5] = 2; }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: e_ident[EI_DATA] is 2 (big-endian): only little-endian (1) is loaded"},
    {"wrong machine", [](std::vector<uint8_t>& f, const ElfBuilder&) { put16(f, 18, 243); }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: e_machine is 243 (RISC-V), the target is 40 (ARM)"},
    {"executable", [](std::vector<uint8_t>& f, const ElfBuilder&) { put16(f, 16, 2); }, QLX_MODLOAD_ERR_FORMAT,
     "bad.o: e_type is 2 (ET_EXEC, an executable): a module must be a relocatable object (ET_REL, as `cc -c` makes)"},
    {"section header table past the end",
     [](std::vector<uint8_t>& f, const ElfBuilder&) { f.resize(f.size() - 8); }, QLX_MODLOAD_ERR_FORMAT, nullptr},
    {"section past the end of the file",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) { put32(f, section_header(b, 1) + 20, 0x100000); },
     QLX_MODLOAD_ERR_FORMAT, nullptr},
    {"overlapping sections",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         // Moves .data to start 4 bytes into .text. Both are 8 bytes long, so the last 4 bytes of
         // .text become the first 4 of .data.
         put32(f, section_header(b, 2) + 16, get32(f, section_header(b, 1) + 16) + 4);
     },
     QLX_MODLOAD_ERR_FORMAT, nullptr},
    {"symbol index out of range",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         // The relocation section comes after .shstrtab's predecessors: find it by type.
         for (uint32_t i = 1;; ++i) {
             // The loop has no upper bound: it relies on valid_builder having added a relocation,
             // which gives the file a section of type 9 (SHT_REL).
             const uint32_t h = section_header(b, i);
             if (get32(f, h + 4) != 9) continue;
             const uint32_t entry = get32(f, h + 16);
             // r_info is the second word of the entry, with the symbol index above the low 8 type
             // bits. Keeping type 2 leaves the symbol index, 200, as the sole error.
             put32(f, entry + 4, (200u << 8) | 2);
             break;
         }
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 7 (.rel.data): relocation 0: symbol index 200 is out of range (the symbol table has 4 symbols)"},
    {"string table without its terminator",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         const uint32_t h = section_header(b, b.string_table_index());
         // sh_offset + sh_size - 1 is the table's last byte, the NUL that ends the last name.
         f[get32(f, h + 16) + get32(f, h + 20) - 1] = 'x';
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: string table section 6 (.strtab) (sh_size 0xf) does not end in a NUL terminator"},
    {"relocation offset past its section",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         for (uint32_t i = 1;; ++i) {
             const uint32_t h = section_header(b, i);
             if (get32(f, h + 4) != 9) continue;
             // r_offset is the first word of the entry. 0x40 starts beyond the 8 bytes of .data,
             // unlike the next case, which starts inside and runs out.
             put32(f, get32(f, h + 16), 0x40);
             break;
         }
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 7 (.rel.data): relocation 0: r_offset 0x40 is past the end of section 2 (.data) (sh_size 0x8)"},
    {"relocation place running past its section",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         for (uint32_t i = 1;; ++i) {
             const uint32_t h = section_header(b, i);
             if (get32(f, h + 4) != 9) continue;
             // Offset 6 is inside the 8-byte .data, but 6 + 4 = 10 is not, so a check of the start
             // alone would let this through.
             put32(f, get32(f, h + 16), 6);
             break;
         }
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 7 (.rel.data): relocation 0 (R_ARM_ABS32): r_offset 0x6 + its 4-byte place runs past the end of section 2 (.data) (sh_size 0x8)"},
    {"group member out of range",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         // The group follows the three sections added by hand, hence index 4.
         const uint32_t h = section_header(b, 4);
         // The first word of a group section holds its flags, so member 0 is at byte 4.
         put32(f, get32(f, h + 16) + 4, 77);
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 4 (.group): member 0 is section index 77, not a section of the file (9 sections)"},
    {"symbol section out of range",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) {
         const uint32_t h = section_header(b, b.symbol_table_index());
         // Symbol entries are 16 bytes with st_shndx at byte 14, so fn, symbol 2, has its section
         // index at 2 * 16 + 14 = 46.
         put16(f, get32(f, h + 16) + 2 * 16 + 14, 99);
     },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: symbol 2 'fn': st_shndx 99 is not a section index (the file has 9 sections)"},
    {"section name past its table",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) { put32(f, section_header(b, 1), 0x5000); },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 1: sh_name 0x5000 is past the end of the section name table (section 8) (0x45 bytes)"},
    {"alignment not a power of two",
     [](std::vector<uint8_t>& f, const ElfBuilder& b) { put32(f, section_header(b, 1) + 32, 12); },
     QLX_MODLOAD_ERR_FORMAT, "bad.o: section 1: sh_addralign 0xc is not a power of two"},
};

// Adds no state of its own; it gives the parameterized test its row type.
class MalformedObjects : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedObjects, RefusedByNameNothingWritten) {
    const Malformed& c = GetParam();
    // The builder must outlive the edit, which asks it for offsets into the bytes it has just laid
    // out.
    ElfBuilder b = valid_builder();
    std::vector<uint8_t> file = b.bytes();
    c.edit(file, b);
    RecordedTarget t;
    EXPECT_EQ(t.load("bad.o", file), c.status) << c.what << ": " << t.error();
    if (c.message != nullptr) {
        EXPECT_EQ(t.error(), c.message) << c.what;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. It also covers
    // the rows without a message.
    EXPECT_EQ(t.error().rfind("bad.o: ", 0), 0u) << c.what << ": " << t.error();
    EXPECT_TRUE(t.writes.empty()) << c.what;
    // A refused load must not leave a half-registered module behind.
    EXPECT_EQ(qlx_modload_module_count(t.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, MalformedObjects, ::testing::ValuesIn(cases));

// Control for the table: if the unedited object were refused too, the refusals above would prove
// nothing about the edits.
TEST(Malformed, ValidBuilderObjectLoads) {
    RecordedTarget t;
    ElfBuilder b = valid_builder();
    ASSERT_EQ(t.load("good.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    // fn has value 1 in .text: offset 0 with the Thumb bit set, which the lookup must keep.
    EXPECT_EQ(t.lookup("fn"), t.section("good.o", ".text").address + 1);
}

// Every prefix of a real object is refused cleanly, or loads when the cut
// only drops what the loader does not read.
TEST(Malformed, EveryTruncationOfARealObject) {
    const std::vector<uint8_t>& whole = test_object("thumb_module.o");
    // Stops one byte short of the whole object, and each prefix, the empty one included, is
    // expected to give a format error.
    for (size_t size = 0; size < whole.size(); ++size) {
        RecordedTarget t;
        // A fresh target per prefix needs its base symbol again; it also keeps an undefined symbol
        // from being the cause of a refusal.
        ASSERT_EQ(t.base_symbols("base_add 0x08000101\n"), QLX_MODLOAD_OK);
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
        const int32_t rc = t.load("cut.o", part);
        EXPECT_EQ(rc, QLX_MODLOAD_ERR_FORMAT) << size << ": " << t.error();
        EXPECT_TRUE(t.writes.empty());
    }
}

// Found by the fuzz target: an allocated section of type SHT_NULL has no
// bytes in the file; it is not loaded (once it was copied from nowhere).
TEST(Malformed, AllocatedNullSectionIsPassedOver) {
    ElfBuilder b;
    b.add_section(".text", 1, 6, words({0x47704770}));
    b.add_section(".odd", 0 /* SHT_NULL */, 3 /* SHF_ALLOC | SHF_WRITE */, words({1, 2, 3, 4}));
    RecordedTarget t;
    ASSERT_EQ(t.load("null.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    // The fixture throws for a section the module does not list, which shows that .odd was skipped
    // and not placed with size 0.
    EXPECT_THROW(t.section("null.o", ".odd"), std::runtime_error);
    EXPECT_EQ(t.section("null.o", ".text").size, 4u);
}

// The reverse of the "executable" row: modules must be ET_REL, base images ET_EXEC.
TEST(Malformed, BaseImageMustBeAnExecutable) {
    RecordedTarget t;
    EXPECT_EQ(t.base_elf(test_object("thumb_module.o")), QLX_MODLOAD_ERR_FORMAT);
    EXPECT_EQ(t.error(), "base.elf: e_type is 1 (ET_REL, a relocatable object): a base image must be an executable (ET_EXEC)");
}

}  // namespace
}  // namespace modload_test
