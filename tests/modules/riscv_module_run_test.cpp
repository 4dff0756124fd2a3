// RISC-V modules placed by the loader into the simulated probe through its
// memory methods, then called on its RV32 core: the base image and modules
// a (clang, medany), b (G++, relaxation marks) and c (clang++) calling
// each other and the base image, with data, rodata, small data, bss, a
// COMMON symbol, weak symbols and an inline function in a section group of
// two modules.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "qlx_modload.h"
#include "sim_fixture.h"

namespace {

const uint16_t HOST_PORT = 0x51;
const uint16_t MEMORY_OBJECT = 5;
const uint16_t CORE_OBJECT = 6;
const uint16_t EM_RISCV = 243;

Bytes read_firmware(const char* file) {
    const std::string path = std::string(QLX_MODULE_FIRMWARE) + "/" + file;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    return Bytes(text.begin(), text.end());
}

uint32_t word_at(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct TargetDeleter {
    void operator()(qlx_modload_target* t) const { qlx_modload_destroy(t); }
};

class RiscvModuleRunTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        h_ = connect("qlx770rv.bin");
        Received r = call(h_, call_header(MEMORY_OBJECT, 0, HOST_PORT, next()));
        ASSERT_GE(r.bytes.size(), 12u);
        const uint32_t count = word_at(r.bytes, 8);
        ASSERT_EQ(r.bytes.size(), 12u + 12u * count);
        for (uint32_t i = 0; i < count; ++i)
            if (word_at(r.bytes, 20 + 12 * i) & QSIM_REGION_MODULES)
                regions_.push_back(
                    {word_at(r.bytes, 12 + 12 * i), word_at(r.bytes, 16 + 12 * i), word_at(r.bytes, 20 + 12 * i) & 7u});
        ASSERT_EQ(1u, regions_.size());
        // Not zeros: the loader must write bss zeros itself.
        ASSERT_EQ(0, send_port0(h_, cat({call_header(0, 5, HOST_PORT, next()), be32(regions_[0].address),
                                         be32(regions_[0].size), be32(0xEE)})));
        qlx_modload_target_desc desc{EM_RISCV, 0, 0, regions_.data(), uint32_t(regions_.size())};
        qlx_modload_target* target = nullptr;
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_create(&desc, &target));
        target_.reset(target);
        const Bytes base = read_firmware("app.elf");
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_add_base_elf(target, "app.elf", base.data(), base.size()))
            << qlx_modload_last_error(target);
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_write_base(target, write_block, this)) << qlx_modload_last_error(target);
    }

    uint16_t next() { return sequence_++; }

    // The loader's writer: object 0 method 4 (bytes, address), no reply.
    static int32_t QLX_MODLOAD_CALL write_block(void* context, uint32_t address, const uint8_t* bytes,
                                                uint32_t length) {
        RiscvModuleRunTest& t = *static_cast<RiscvModuleRunTest*>(context);
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min<uint32_t>(length - done, 32768);
            Bytes block = cat({be32(piece), Bytes(bytes + done, bytes + done + piece)});
            while (block.size() % 4) block.push_back(0);
            if (t.send_port0(t.h_, cat({call_header(0, 4, HOST_PORT, t.next()), block, be32(address + done)})) != 0)
                return 1;
            done += piece;
        }
        return 0;
    }

    void load(const char* name, const char* file) {
        const Bytes bytes = read_firmware(file);
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_load(target_.get(), name, bytes.data(), bytes.size(), write_block, this))
            << qlx_modload_last_error(target_.get());
    }

    uint32_t address_of(const char* symbol) {
        uint32_t address = 0;
        EXPECT_EQ(QLX_MODLOAD_OK, qlx_modload_lookup(target_.get(), symbol, &address)) << symbol;
        return address;
    }

    // Calls the function on the core; its a0, after checking it returned.
    uint32_t run(const char* symbol, std::vector<uint32_t> words) {
        Bytes args = cat({be32(address_of(symbol)), be32(0), be32(uint32_t(words.size()))});
        for (uint32_t w : words) args = cat({args, be32(w)});
        Received r = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, next()), args}));
        EXPECT_EQ(20u, r.bytes.size()) << symbol;
        if (r.bytes.size() != 20) return 0xDEADDEAD;
        EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), word_at(r.bytes, 8))
            << symbol << ": value " << std::hex << word_at(r.bytes, 12) << " pc " << word_at(r.bytes, 16);
        return word_at(r.bytes, 12);
    }

    uint32_t h_ = 0;
    uint16_t sequence_ = 1;
    std::vector<qlx_modload_region> regions_;
    std::unique_ptr<qlx_modload_target, TargetDeleter> target_;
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
