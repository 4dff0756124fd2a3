// Symbol resolution: against the base image (ELF and list), against earlier
// modules in load order, weak definitions and references, a global defined
// twice, and every undefined symbol in one refusal.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Reads the word a relocation wrote.
uint32_t word_at(const RecordedTarget& t, uint32_t address) {
    // The bytes are joined low byte first: 01 81 00 20 becomes 0x20008101. Each one is widened to
    // uint32_t before its shift, so a top byte of 0x80 or more does not run into the sign bit of
    // an int.
    const auto b = t.memory(address, 4);
    return uint32_t{b[0]} | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
}

TEST(Resolution, BaseListGivesAddressesAndThumbBit) {
    RecordedTarget t;
    // The comment line and the blank line belong to the test: both must be skipped without an
    // error.
    ASSERT_EQ(t.base_symbols("# the base image\n\nbase_add 0x20008101\n"), QLX_MODLOAD_OK) << t.error();
    ASSERT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_OK) << t.error();
    const auto rodata = t.section("thumb_module.o", ".rodata.module");
    // mod_table: a pointer to a Thumb function of the module, then the base's.
    EXPECT_EQ(word_at(t, rodata.address), t.lookup("mod_twice"));
    // Bit 0 of a Thumb function's address selects the instruction set on an indirect call. A table
    // entry without it would make the core leave Thumb state.
    EXPECT_EQ(t.lookup("mod_twice") & 1u, 1u);
    // The listed address is already odd, so it has to arrive in the table unchanged.
    EXPECT_EQ(word_at(t, rodata.address + 4), 0x20008101u);
}

TEST(Resolution, BaseElfSymbolsAndFlags) {
    // Code in flash beside the base image's, so its calls reach it.
    RecordedTarget t({{0x08004000, 0x4000, QLX_MODLOAD_READ | QLX_MODLOAD_EXECUTE},
                      {0x20000000, 0x4000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE}});
    ASSERT_EQ(t.base_elf(test_object("base.elf")), QLX_MODLOAD_OK) << t.error();
    // The function comes back odd, its Thumb bit kept from the ELF symbol, while the data symbol
    // on the next line stays even.
    EXPECT_EQ(t.lookup("base_add"), 0x08000001u);
    EXPECT_EQ(t.lookup("base_value"), 0x08020028u);
    ASSERT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(word_at(t, t.section("thumb_module.o", ".rodata.module").address + 4), 0x08000001u);
}

TEST(Resolution, BaseListRejectsMalformedLine) {
    RecordedTarget t;
    // The first line is well formed and only the second is bad, which lets the test check both the
    // line count, starting at 1, and what happens to the entry already read.
    EXPECT_EQ(t.base_symbols("good 0x10\nbad 0xZZ\n"), QLX_MODLOAD_ERR_FORMAT);
    EXPECT_EQ(t.error(), "base.sym: line 2: 'bad 0xZZ' is not \"name address\" (the address in hex with 0x, or in decimal)");
    // lookup answers 0xffffffff for a name it does not find. Since 'good' stood before the bad
    // line, its absence shows that a list is taken whole or not at all.
    EXPECT_EQ(t.lookup("good"), 0xffffffffu) << "a refused list adds nothing";
}

TEST(Resolution, EarlierModuleResolvesAndBecomesDependency) {
    RecordedTarget t;
    ASSERT_EQ(t.base_symbols("base_add 0x20008101\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_OK) << t.error();
    // The order of the two loads matters: this object needs mod_twice and mod_value, and alone it
    // is refused, as the next test shows.
    ASSERT_EQ(t.load_object("thumb_caller.o"), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(word_at(t, t.section("thumb_caller.o", ".data").address), t.lookup("mod_value"));
    qlx_modload_module_info info;
    // Modules are numbered from 0 in load order, so index 1 is thumb_caller.o.
    ASSERT_EQ(qlx_modload_module(t.get(), 1, &info), QLX_MODLOAD_OK);
    ASSERT_EQ(info.dependency_count, 1u);
    const char* dependency = nullptr;
    ASSERT_EQ(qlx_modload_module_dependency(t.get(), 1, 0, &dependency), QLX_MODLOAD_OK);
    EXPECT_STREQ(dependency, "thumb_module.o");
}

TEST(Resolution, AllUndefinedSymbolsInOneRefusal) {
    RecordedTarget t;
    EXPECT_EQ(t.load_object("thumb_caller.o"), QLX_MODLOAD_ERR_UNDEFINED);
    // Both names have to appear in one message, each with the place of its first reference, so
    // that a user can mend them in a single pass.
    EXPECT_EQ(t.error(),
              "thumb_caller.o: 2 undefined symbols: 'mod_twice' (first referenced at .text+0x2), "
              "'mod_value' (first referenced at .data+0x0)");
    // Resolution has to finish before the first write: a refused module leaves target memory
    // untouched and takes no place in the module list.
    EXPECT_TRUE(t.writes.empty());
    EXPECT_EQ(qlx_modload_module_count(t.get()), 0u);
}

TEST(Resolution, GlobalDefinedTwiceNamesBothDefiners) {
    RecordedTarget t;
    // The list supplies base_add, which the module needs, and also mod_value, which the module
    // defines itself. The clash is therefore the only reason left for a refusal.
    ASSERT_EQ(t.base_symbols("base_add 0x20008101\nmod_value 0x20020000\n"), QLX_MODLOAD_OK);
    EXPECT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_ERR_DUPLICATE);
    EXPECT_EQ(t.error(), "thumb_module.o: a global defined twice: 'mod_value' is defined by base image 'base.sym' and by "
                         "module 'thumb_module.o'");

    RecordedTarget u;
    ASSERT_EQ(u.base_symbols("base_add 0x20008101\n"), QLX_MODLOAD_OK);
    // The same object is loaded under two names, so the message can tell the definers apart and
    // every global of the second load collides.
    ASSERT_EQ(u.load("first.o", test_object("thumb_module.o")), QLX_MODLOAD_OK) << u.error();
    // Taken after the good load, so the comparison at the end sees only what the refused one
    // wrote.
    const size_t writes = u.writes.size();
    EXPECT_EQ(u.load("second.o", test_object("thumb_module.o")), QLX_MODLOAD_ERR_DUPLICATE);
    EXPECT_EQ(u.error(), "second.o: 5 globals defined twice: 'mod_twice' is defined by module 'first.o' and by module "
                         "'second.o'; 'mod_call_base' is defined by module 'first.o' and by module 'second.o'; "
                         "'mod_value' is defined by module 'first.o' and by module 'second.o'; 'mod_table' is "
                         "defined by module 'first.o' and by module 'second.o'; 'mod_buffer' is defined by module "
                         "'first.o' and by module 'second.o'");
    EXPECT_EQ(u.writes.size(), writes);
}

// A weak definition yields to one already in the target; a global one
// beside a weak one in the target is taken, and lookups find it.
TEST(Resolution, WeakDefinitions) {
    // Both objects have the same shape: 'shared' is the word at offset 0, and the word at offset 4
    // is relocated to point at 'shared'. Reading that second word shows which definition the
    // loader chose.
    ElfBuilder weak_def;
    const uint32_t data = weak_def.add_section(".data", 1, 3, words({0x11111111, 0}));
    weak_def.add_symbol("shared", 0, 4, 2 /* weak */, 1, static_cast<uint16_t>(data));
    weak_def.add_relocation(data, 4, 2 /* ABS32 */, 1);
    ElfBuilder strong_def;
    const uint32_t data2 = strong_def.add_section(".data", 1, 3, words({0x22222222, 0}));
    strong_def.add_symbol("shared", 0, 4, 1 /* global */, 1, static_cast<uint16_t>(data2));
    strong_def.add_relocation(data2, 4, 2, 1);

    RecordedTarget t;
    ASSERT_EQ(t.load("weak1.o", weak_def.bytes()), QLX_MODLOAD_OK) << t.error();
    const uint32_t first = t.section("weak1.o", ".data").address;
    ASSERT_EQ(t.load("weak2.o", weak_def.bytes()), QLX_MODLOAD_OK) << t.error();
    // The second weak definition is not used: its pointer names the first.
    EXPECT_EQ(word_at(t, t.section("weak2.o", ".data").address + 4), first);
    ASSERT_EQ(t.load("strong.o", strong_def.bytes()), QLX_MODLOAD_OK) << t.error();
    const uint32_t strong = t.section("strong.o", ".data").address;
    // The global definition binds to itself although a weak one was loaded earlier.
    EXPECT_EQ(word_at(t, strong + 4), strong);
    EXPECT_EQ(t.lookup("shared"), strong);
    // weak2 depends on weak1 (it uses its definition); strong on nobody.
    qlx_modload_module_info info;
    // Index 1 is weak2.o and index 2, read below, is strong.o.
    qlx_modload_module(t.get(), 1, &info);
    EXPECT_EQ(info.dependency_count, 1u);
    qlx_modload_module(t.get(), 2, &info);
    EXPECT_EQ(info.dependency_count, 0u);
    EXPECT_EQ(info.symbol_count, 1u);
    ASSERT_EQ(qlx_modload_unload(t.get(), "strong.o"), QLX_MODLOAD_OK);
    // With the global gone, the name falls back to the definition in weak1.o, the one in use
    // before strong.o came, and not to the unused copy in weak2.o.
    EXPECT_EQ(t.lookup("shared"), first);
}

TEST(Resolution, UndefinedWeakReferenceIsZero) {
    RecordedTarget t;
    // No base symbols are given, so the reference has nothing to bind to. Being weak, it must not
    // lead to the undefined-symbol refusal.
    ASSERT_EQ(t.load_object("weak_calls.o"), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(word_at(t, t.section("weak_calls.o", ".data").address), 0u);
}

TEST(Resolution, CommonSymbolsGetBssOrBindToTheTarget) {
    RecordedTarget t;
    ASSERT_EQ(t.load_object("common.o"), QLX_MODLOAD_OK) << t.error();
    const auto common = t.section("common.o", "COMMON");
    // Section type 8 is SHT_NOBITS in ELF: the section takes up memory but has no bytes in the
    // file.
    EXPECT_EQ(common.type, 8u);
    // The 4-byte counter comes first and the 64-byte table follows at offset 4 without padding, 68
    // bytes in all.
    EXPECT_EQ(common.size, 4u + 64u);
    EXPECT_EQ(t.lookup("common_counter"), common.address);
    EXPECT_EQ(t.lookup("common_table"), common.address + 4);
    // All bss goes out as zeros.
    EXPECT_EQ(t.memory(common.address, 68), std::vector<uint8_t>(68, 0));

    RecordedTarget u;
    // This time the base has both names, so neither common symbol needs space of its own.
    ASSERT_EQ(u.base_symbols("common_counter 0x20020000\ncommon_table 0x20020010\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(u.load_object("common.o"), QLX_MODLOAD_OK) << u.error();
    // The fixture throws for a section that does not exist, which here proves that no COMMON block
    // was allocated.
    EXPECT_THROW(u.section("common.o", "COMMON"), std::runtime_error);
    EXPECT_EQ(u.lookup("common_counter"), 0x20020000u);
}

}  // namespace
}  // namespace modload_test
