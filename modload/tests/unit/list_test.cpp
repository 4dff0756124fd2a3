// The list of loaded modules: section groups loaded once, unloading refused
// while others use a module, freed space used again, and the all-or-nothing
// rule of a load.
#include <gtest/gtest.h>

#include <cstring>

#include "elf_builder.h"
#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Drives whole loads and unloads through a RecordedTarget and then looks at three things: the
// module list, the addresses the sections received, and the record of writes. Symbols a module
// needs from outside are given first with base_symbols, since a load resolves its references at
// once. Several tests count the writes before a refused call and compare afterwards, and others
// load again after a failure, because a refusal has to leave the list, the symbols and the free
// space as they were.
TEST(List, ComdatGroupLoadedOnceAndReferencesResolveToIt) {
    RecordedTarget t;
    // The exception tables name the personality routine.
    ASSERT_EQ(t.base_symbols("__aeabi_unwind_cpp_pr0 0x20008001\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load_object("inline_a.o"), QLX_MODLOAD_OK) << t.error();
    // The order matters: the module loaded first keeps the group, and the second one drops its own
    // copy and refers to the first.
    ASSERT_EQ(t.load_object("inline_b.o"), QLX_MODLOAD_OK) << t.error();
    qlx_modload_module_info a, b;
    ASSERT_EQ(qlx_modload_module(t.get(), 0, &a), QLX_MODLOAD_OK);
    ASSERT_EQ(qlx_modload_module(t.get(), 1, &b), QLX_MODLOAD_OK);
    // The group's code and its static live in inline_a.o only.
    auto has_section = [&](uint32_t module, const char* prefix) {
        qlx_modload_module_info info;
        qlx_modload_module(t.get(), module, &info);
        for (uint32_t i = 0; i < info.section_count; ++i) {
            qlx_modload_section_info s;
            qlx_modload_module_section(t.get(), module, i, &s);
            // Compares only the length of the prefix, so a section whose name continues after it
            // also counts as found.
            if (std::strncmp(s.name, prefix, std::strlen(prefix)) == 0) return true;
        }
        return false;
    };
    EXPECT_TRUE(has_section(0, ".text._Z14shared_counterv"));
    EXPECT_FALSE(has_section(1, ".text._Z14shared_counterv"));
    EXPECT_TRUE(has_section(0, ".bss._ZZ14shared_countervE5count"));
    EXPECT_FALSE(has_section(1, ".bss._ZZ14shared_countervE5count"));
    // inline_b.o gets its one dependency through the dropped group: its references lead to the
    // copy in inline_a.o.
    ASSERT_EQ(b.dependency_count, 1u);
    const char* dependency = nullptr;
    qlx_modload_module_dependency(t.get(), 1, 0, &dependency);
    EXPECT_STREQ(dependency, "inline_a.o");
    // Refused because inline_b.o would be left with references into freed space.
    EXPECT_EQ(qlx_modload_unload(t.get(), "inline_a.o"), QLX_MODLOAD_ERR_IN_USE);
}

// A section of a group the target already holds is not loaded; a local
// symbol in it cannot be reached, and the relocation is refused by name.
TEST(List, RelocationAgainstSectionOfDroppedGroupRefused) {
    // Builds the same object twice except for one global name. Both copies carry the group
    // 'inline_fn', so the second load finds the group already held and drops its .text.inline.
    auto grouped = [](const char* user) {
        ElfBuilder b;
        const uint32_t code = b.add_section(".text.inline", 1, 6 | 0x200, words({0x47704770}));
        const uint32_t data = b.add_section(".data", 1, 3, words({0}));
        const uint32_t section_symbol = b.add_symbol("", 0, 0, 0, 3 /* section */, static_cast<uint16_t>(code));
        const uint32_t signature = b.add_symbol("inline_fn", 1, 4, 2, 2, static_cast<uint16_t>(code));
        // The user symbol is an ordinary global outside the group. It needs a different name in
        // each object, or the second load could meet a duplicate definition before it reaches the
        // relocation under test.
        b.add_symbol(user, 0, 4, 1, 1, static_cast<uint16_t>(data));
        b.add_group(signature, {code});
        // The word in .data points at the group's section through the section symbol. That symbol
        // is local, so it cannot be bound to the copy in first.o the way the global inline_fn
        // could.
        b.add_relocation(data, 0, 2, section_symbol);
        return b.bytes();
    };
    RecordedTarget t;
    ASSERT_EQ(t.load("first.o", grouped("first_user")), QLX_MODLOAD_OK) << t.error();
    // The first load has written its sections already, so the later check is for an unchanged
    // count, not for an empty record.
    const size_t writes = t.writes.size();
    EXPECT_EQ(t.load("second.o", grouped("second_user")), QLX_MODLOAD_ERR_UNDEFINED);
    EXPECT_EQ(t.error(),
              "second.o: .data+0x0: R_ARM_ABS32 against section symbol '.text.inline': the symbol lies in section 1 "
              "(.text.inline) of group 'inline_fn', which is not loaded because the target already holds that "
              "group; only the group's globals can be reached from outside it");
    EXPECT_EQ(t.writes.size(), writes);
    EXPECT_EQ(qlx_modload_module_count(t.get()), 1u);
}

TEST(List, UnloadRefusedNamingEveryUser) {
    RecordedTarget t;
    ASSERT_EQ(t.base_symbols("base_add 0x20008101\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_OK) << t.error();
    ASSERT_EQ(t.load("user1.o", test_object("thumb_caller.o")), QLX_MODLOAD_OK) << t.error();
    // A second user under another name defines caller_fn again: give it a copy without it.
    ElfBuilder b;
    const uint32_t data = b.add_section(".data", 1, 3, words({0}));
    // Section index 0 makes mod_value undefined here, so it binds to the definition in
    // thumb_module.o, and that binding alone makes user2.o a user of the module.
    const uint32_t target = b.add_symbol("mod_value", 0, 0, 1, 0, 0);
    b.add_relocation(data, 0, 2, target);
    ASSERT_EQ(t.load("user2.o", b.bytes()), QLX_MODLOAD_OK) << t.error();
    const size_t writes = t.writes.size();
    EXPECT_EQ(qlx_modload_unload(t.get(), "thumb_module.o"), QLX_MODLOAD_ERR_IN_USE);
    // Both users are listed in one message, so the caller learns everything that has to go first
    // from a single attempt.
    EXPECT_EQ(t.error(), "cannot unload module 'thumb_module.o': modules 'user1.o', 'user2.o' use it (unload those first)");
    EXPECT_EQ(t.writes.size(), writes) << "an unload writes nothing";
    ASSERT_EQ(qlx_modload_unload(t.get(), "user1.o"), QLX_MODLOAD_OK);
    // One user is left, so the module is still held; the message now takes its singular form,
    // "module ... uses it".
    EXPECT_EQ(qlx_modload_unload(t.get(), "thumb_module.o"), QLX_MODLOAD_ERR_IN_USE);
    EXPECT_EQ(t.error(), "cannot unload module 'thumb_module.o': module 'user2.o' uses it (unload those first)");
    ASSERT_EQ(qlx_modload_unload(t.get(), "user2.o"), QLX_MODLOAD_OK);
    ASSERT_EQ(qlx_modload_unload(t.get(), "thumb_module.o"), QLX_MODLOAD_OK);
    EXPECT_EQ(qlx_modload_module_count(t.get()), 0u);
    // 0xffffffff is the fixture's answer for a name without a definition: the module's symbols
    // leave the index together with the module.
    EXPECT_EQ(t.lookup("mod_twice"), 0xffffffffu);
    EXPECT_EQ(qlx_modload_unload(t.get(), "thumb_module.o"), QLX_MODLOAD_ERR_NOT_FOUND);
}

TEST(List, FreedSpaceIsUsedAgain) {
    // Room for one copy only: the second load fits only after the unload.
    RecordedTarget t({{0x20000000, 0x70, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE | QLX_MODLOAD_EXECUTE}});
    ASSERT_EQ(t.base_symbols("base_add 0x20008101\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load("one.o", test_object("thumb_module.o")), QLX_MODLOAD_OK) << t.error();
    // Taken before the unload, since the section can no longer be asked for once the module has
    // left the list.
    const uint32_t text = t.section("one.o", ".text.module").address;
    ASSERT_EQ(qlx_modload_unload(t.get(), "one.o"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load("two.o", test_object("thumb_module.o")), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.section("two.o", ".text.module").address, text);
    // two.o occupies the small region again, so even another object finds no room in it.
    EXPECT_EQ(t.load("three.o", test_object("common.o")), QLX_MODLOAD_ERR_NO_SPACE);
    EXPECT_NE(t.error().find("three.o: no region has room for section"), std::string::npos) << t.error();
}

TEST(List, SectionsGoToRegionsOfTheirKind) {
    RecordedTarget t({{0x08000000, 0x1000, QLX_MODLOAD_READ | QLX_MODLOAD_EXECUTE},
                      {0x20000000, 0x1000, QLX_MODLOAD_READ | QLX_MODLOAD_WRITE}});
    // base_add lies near the executable region here: a Thumb BL reaches about 16 MiB either way,
    // and from 0x08000000 the 0x20008101 used by other tests would be far outside that.
    ASSERT_EQ(t.base_symbols("base_add 0x08000801\n"), QLX_MODLOAD_OK);
    ASSERT_EQ(t.load_object("thumb_module.o"), QLX_MODLOAD_OK) << t.error();
    // The top byte of an address tells the two regions apart: 0x08 for the executable one, 0x20
    // for the writable one.
    EXPECT_EQ(t.section("thumb_module.o", ".text.module").address >> 24, 0x08u);
    EXPECT_EQ(t.section("thumb_module.o", ".rodata.module").address >> 24, 0x08u) << "read-only data prefers a region without WRITE";
    EXPECT_EQ(t.section("thumb_module.o", ".data").address >> 24, 0x20u);
    EXPECT_EQ(t.section("thumb_module.o", ".bss").address >> 24, 0x20u);
    EXPECT_EQ(t.section("thumb_module.o", ".bss").address % 8, 0u) << "alignment kept";
}

// A relocation that fails after others were applied: nothing written, the
// list and the free space as before.
TEST(List, LateFailureWritesNothing) {
    ElfBuilder b;
    const uint32_t text = b.add_section(".text", 1, 6, words({0, 0, 0, 0xf000f800}), 4);
    // Undefined in the object and defined by base_symbols below, so the load gets past symbol
    // resolution and fails only at a relocation.
    const uint32_t far = b.add_symbol("far_away", 0, 0, 1, 2, 0);
    // The two absolute words take any 32-bit address, so they succeed before the call is reached.
    b.add_relocation(text, 0, 2, far);
    b.add_relocation(text, 4, 2, far);
    // The call sits at 0x2000000c and its target at 0x60000000, about 1 GiB away, where the field
    // reaches 16 MiB. Being the last relocation, it fails when the two words before it have been
    // dealt with.
    b.add_relocation(text, 12, 10 /* THM_CALL */, far);
    RecordedTarget t;
    ASSERT_EQ(t.base_symbols("far_away 0x60000001\n"), QLX_MODLOAD_OK);
    EXPECT_EQ(t.load("late.o", b.bytes()), QLX_MODLOAD_ERR_RANGE);
    EXPECT_TRUE(t.writes.empty());
    EXPECT_EQ(qlx_modload_module_count(t.get()), 0u);
    // The space the refused module had planned is still free.
    ASSERT_EQ(t.load_object("common.o"), QLX_MODLOAD_OK) << t.error();
    // The lowest address of the region: a leftover reservation from late.o would push this section
    // higher.
    EXPECT_EQ(t.section("common.o", ".text").address, 0x20000000u);
}

TEST(List, WriterFailureLeavesListAndSpace) {
    RecordedTarget t;
    t.fail_write_after = 1;
    EXPECT_EQ(t.load_object("common.o"), QLX_MODLOAD_ERR_WRITE);
    EXPECT_NE(t.error().find("common.o: the writer answered -1 for section"), std::string::npos) << t.error();
    EXPECT_EQ(qlx_modload_module_count(t.get()), 0u);
    // The symbols are withdrawn as well as the list entry; otherwise a look-up would give an
    // address whose contents were never completely written.
    EXPECT_EQ(t.lookup("use_common"), 0xffffffffu);
    t.fail_write_after = -1;
    // The same name is accepted, so the failed attempt did not leave it marked as in use, and the
    // section lands at the start of the region again.
    ASSERT_EQ(t.load_object("common.o"), QLX_MODLOAD_OK) << t.error();
    EXPECT_EQ(t.section("common.o", ".text").address, 0x20000000u);
}

TEST(List, ModuleNameInUseAndInfo) {
    RecordedTarget t;
    ASSERT_EQ(t.load_object("common.o"), QLX_MODLOAD_OK) << t.error();
    // The name alone decides: a second load is refused as a duplicate before its contents can
    // matter.
    EXPECT_EQ(t.load_object("common.o"), QLX_MODLOAD_ERR_DUPLICATE);
    EXPECT_EQ(t.error(), "a module named 'common.o' is already loaded");
    qlx_modload_module_info info;
    ASSERT_EQ(qlx_modload_module(t.get(), 0, &info), QLX_MODLOAD_OK);
    EXPECT_STREQ(info.name, "common.o");
    EXPECT_EQ(info.symbol_count, 3u);
    ASSERT_GE(info.relocation_kind_count, 1u);
    qlx_modload_relocation_count count;
    bool saw_movw = false;
    // Relocation counts are kept by kind and read by index, with no order promised, so the test
    // searches all of them for the name.
    for (uint32_t i = 0; i < info.relocation_kind_count; ++i) {
        ASSERT_EQ(qlx_modload_module_relocations(t.get(), 0, i, &count), QLX_MODLOAD_OK);
        saw_movw = saw_movw || std::strcmp(count.type_name, "R_ARM_THM_MOVW_ABS_NC") == 0;
    }
    EXPECT_TRUE(saw_movw);
    // Indices start at 0, so with one module loaded 1 is the first index past the end.
    EXPECT_EQ(qlx_modload_module(t.get(), 1, &info), QLX_MODLOAD_ERR_NOT_FOUND);
}

}  // namespace
}  // namespace modload_test
