// Modules placed by the loader into the simulated probe through its memory
// methods (object 0, method 4), then called on its core: a base image and
// three modules built for a Cortex-M3, a Cortex-A7 and a Cortex-R5, calling
// each other both ways (Thumb to ARM and back on the A and R cores) with
// data, rodata, bss, a COMMON symbol, weak symbols, an inline function in a
// section group of two modules and exception tables.
#include <cstring>
#include <string>
#include <vector>

#include "module_run_fixture.h"

// The parameter of the tests: outside the unnamed namespace, as GoogleTest
// keeps it in classes of its own.
struct Profile {
    const char* name;   // firmware_<name>/
    const char* image;
    bool arm_state_b;   // module b is ARM code (the A and R cores)
};

void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.image; }

namespace {

using module_run::read_file;

Bytes read_firmware(const Profile& profile, const char* file) {
    return read_file(std::string(QLX_MODULE_FIRMWARE) + "/firmware_" + profile.name + "/" + file);
}

class ModuleRunTest : public module_run::ModuleRunFixture, public ::testing::WithParamInterface<Profile> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        open(GetParam().image, 40, read_firmware(GetParam(), "app.elf"));
    }

    void load(const char* name, const char* file) { load_bytes(name, read_firmware(GetParam(), file)); }

    std::vector<std::string> section_names(uint32_t module) {
        std::vector<std::string> names;
        qlx_modload_module_info info{};
        EXPECT_EQ(QLX_MODLOAD_OK, qlx_modload_module(target_.get(), module, &info));
        for (uint32_t s = 0; s < info.section_count; ++s) {
            qlx_modload_section_info section{};
            EXPECT_EQ(QLX_MODLOAD_OK, qlx_modload_module_section(target_.get(), module, s, &section));
            names.push_back(section.name);
        }
        return names;
    }

    bool has_section(uint32_t module, const std::string& name) {
        for (const std::string& n : section_names(module))
            if (n == name) return true;
        return false;
    }
};

const Profile PROFILES[] = {
    {"m", "qlx770m.bin", false},
    {"a", "qlx770a.bin", true},
    {"r", "qlx770r.bin", true},
};

}  // namespace

TEST_P(ModuleRunTest, ModulesCallEachOtherAndTheBaseImage) {
    load("a", "a.o");
    load("b", "b.o");
    load("c", "c.o");
    // Thumb functions have bit 0 set; module b is ARM code on the A and R cores.
    EXPECT_EQ(1u, address_of("a_compute") & 1);
    EXPECT_EQ(GetParam().arm_state_b ? 0u : 1u, address_of("b_main") & 1);
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn: placed, not run";
    // Fresh bss and COMMON: zeros, though the region was filled with 0xEE.
    EXPECT_EQ(0u, run("a_count", {}));
    EXPECT_EQ(0u, run("base_call_count", {}));
    EXPECT_EQ(112u, run("a_compute", {3}));        // into the base image, its data and rodata
    EXPECT_EQ(18u, run("a_apply_triple", {2}));    // the base image calls back into a
    EXPECT_EQ(142u, run("b_main", {3}));           // b into a, a into the base image and back
    EXPECT_EQ(171u, run("c_total", {2}));          // c into b, through b's copy of the group
    // The state the calls left in bss, COMMON and the base image's data.
    EXPECT_EQ(3008u, run("a_count", {}));
    EXPECT_EQ(6u, run("base_call_count", {}));
    EXPECT_EQ(110u, run("b_last", {}));
}

TEST_P(ModuleRunTest, GroupsLoadOnceAndExceptionTablesArePlaced) {
    load("a", "a.o");
    load("b", "b.o");
    load("c", "c.o");
    EXPECT_TRUE(has_section(1, ".text._Z13shared_squarei"));
    EXPECT_FALSE(has_section(2, ".text._Z13shared_squarei")) << "c's copy of the group is dropped";
    EXPECT_TRUE(has_section(1, ".ARM.exidx"));
    // The inline function resolves to b's copy for every user.
    qlx_modload_section_info text{};
    for (uint32_t s = 0; s < section_names(1).size(); ++s) {
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_module_section(target_.get(), 1, s, &text));
        if (std::string(text.name) == ".text._Z13shared_squarei") break;
    }
    const uint32_t square = address_of("_Z13shared_squarei") & ~1u;
    EXPECT_GE(square, text.address);
    EXPECT_LT(square, text.address + text.size);
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn: placed, not run";
    EXPECT_EQ(49u, run("_Z13shared_squarei", {7}));
}

TEST_P(ModuleRunTest, UnloadedSpaceIsUsedAgainAndTheCodeStillRuns) {
    load("a", "a.o");
    load("b", "b.o");
    load("c", "c.o");
    const uint32_t b_main = address_of("b_main");
    EXPECT_EQ(QLX_MODLOAD_ERR_IN_USE, qlx_modload_unload(target_.get(), "b"));
    EXPECT_NE(nullptr, std::strstr(qlx_modload_last_error(target_.get()), "c")) << qlx_modload_last_error(target_.get());
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_unload(target_.get(), "c"));
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_unload(target_.get(), "b"));
    uint32_t gone = 0;
    EXPECT_EQ(QLX_MODLOAD_ERR_NOT_FOUND, qlx_modload_lookup(target_.get(), "b_main", &gone));
    load("b", "b.o");
    EXPECT_EQ(b_main, address_of("b_main")) << "b goes where it was before";
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn: placed, not run";
    EXPECT_EQ(142u, run("b_main", {3}));
}

INSTANTIATE_TEST_SUITE_P(Cores, ModuleRunTest, ::testing::ValuesIn(PROFILES),
                         [](const ::testing::TestParamInfo<Profile>& info) {
                             return std::string("cortex_") + info.param.name;
                         });
