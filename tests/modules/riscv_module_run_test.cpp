// RISC-V modules placed by the loader into the simulated probe through its
// memory methods, then called on its RV32 core: the base image and modules
// a (clang, medany), b (G++, relaxation marks) and c (clang++) calling
// each other and the base image, with data, rodata, small data, bss, a
// COMMON symbol, weak symbols and an inline function in a section group of
// two modules.
#include <cstring>
#include <string>

#include "module_run_fixture.h"

namespace {

const uint16_t EM_RISCV = 243;

Bytes read_firmware(const char* file) {
    return module_run::read_file(std::string(QLX_MODULE_FIRMWARE) + "/" + file);
}

class RiscvModuleRunTest : public module_run::ModuleRunFixture {
protected:
    void SetUp() override {
        SimTest::SetUp();
        open("qlx770rv.bin", EM_RISCV, read_firmware("app.elf"));
    }

    void load(const char* name, const char* file) { load_bytes(name, read_firmware(file)); }
};

TEST_F(RiscvModuleRunTest, ModulesCallEachOtherAndTheBaseImage) {
    load("a", "a.o");
    load("b", "b.o");
    load("c", "c.o");
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn: placed, not run";
    EXPECT_EQ(0u, run("a_count", {}));
    EXPECT_EQ(0u, run("base_call_count", {}));
    EXPECT_EQ(112u, run("a_compute", {3}));      // into the base image, its data and rodata
    EXPECT_EQ(18u, run("a_apply_triple", {2}));  // the base image calls back into a
    EXPECT_EQ(142u, run("b_main", {3}));         // b into a, a into the base image and back
    EXPECT_EQ(171u, run("c_total", {2}));        // c into b, through b's copy of the group
    EXPECT_EQ(49u, run("_Z13shared_squarei", {7}));
    EXPECT_EQ(3008u, run("a_count", {}));
    EXPECT_EQ(6u, run("base_call_count", {}));
    EXPECT_EQ(110u, run("b_last", {}));
}

TEST_F(RiscvModuleRunTest, UnloadedSpaceIsUsedAgainAndTheCodeStillRuns) {
    load("a", "a.o");
    load("b", "b.o");
    const uint32_t b_main = address_of("b_main");
    ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_unload(target_.get(), "b"));
    load("b", "b.o");
    EXPECT_EQ(b_main, address_of("b_main")) << "b goes where it was before";
    if (!qsim_core_available()) GTEST_SKIP() << "built without Unicorn: placed, not run";
    EXPECT_EQ(142u, run("b_main", {3}));
}

// A module of another float ABI than the base image is refused before
// anything is written.
TEST_F(RiscvModuleRunTest, OtherFloatAbiRefused) {
    Bytes object = read_firmware("a.o");
    ASSERT_GE(object.size(), 40u);
    object[36] = static_cast<uint8_t>((object[36] & ~0x6) | 0x4);  // e_flags: double-float ABI
    EXPECT_EQ(QLX_MODLOAD_ERR_FORMAT,
              qlx_modload_load(target_.get(), "a", object.data(), object.size(), write_block, this));
    EXPECT_NE(nullptr, std::strstr(qlx_modload_last_error(target_.get()), "the object uses the double-float ABI, "
                                                                           "the target the soft-float ABI"))
        << qlx_modload_last_error(target_.get());
    EXPECT_EQ(0u, qlx_modload_module_count(target_.get()));
}

}  // namespace
