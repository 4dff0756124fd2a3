// Modules placed by the loader into the simulated probe through its memory
// methods (object 0, method 4), then called on its core: a base image and
// three modules built for a Cortex-M3, a Cortex-A7 and a Cortex-R5, calling
// each other both ways (Thumb to ARM and back on the A and R cores) with
// data, rodata, bss, a COMMON symbol, weak symbols, an inline function in a
// section group of two modules and exception tables.
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "qlx_modload.h"
#include "sim_fixture.h"

// The parameter of the tests: outside the unnamed namespace, as GoogleTest
// keeps it in classes of its own.
struct Profile {
    const char* name;   // firmware_<name>/
    const char* image;
    bool arm_state_b;   // module b is ARM code (the A and R cores)
};

void PrintTo(const Profile& profile, std::ostream* out) { *out << profile.image; }

namespace {

const uint16_t HOST_PORT = 0x51;
const uint16_t MEMORY_OBJECT = 5;
const uint16_t CORE_OBJECT = 6;

Bytes read_firmware(const Profile& profile, const char* file) {
    std::string path = std::string(QLX_MODULE_FIRMWARE) + "/firmware_" + profile.name + "/" + file;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream content;
    content << in.rdbuf();
    std::string text = content.str();
    return Bytes(text.begin(), text.end());
}

uint32_t word_at(const Bytes& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

struct TargetDeleter {
    void operator()(qlx_modload_target* t) const { qlx_modload_destroy(t); }
};

class ModuleRunTest : public SimTest, public ::testing::WithParamInterface<Profile> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        h_ = connect(GetParam().image);
        // The regions the probe offers modules, from its memory object.
        Received r = call(h_, call_header(MEMORY_OBJECT, 0, HOST_PORT, next()));
        ASSERT_GE(r.bytes.size(), 12u);
        const uint32_t count = word_at(r.bytes, 8);
        ASSERT_EQ(r.bytes.size(), 12u + 12u * count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t permissions = word_at(r.bytes, 20 + 12 * i);
            if (permissions & QSIM_REGION_MODULES)
                regions_.push_back({word_at(r.bytes, 12 + 12 * i), word_at(r.bytes, 16 + 12 * i), permissions & 7u});
        }
        ASSERT_EQ(1u, regions_.size());
        // Not zeros: the loader must write bss zeros itself.
        ASSERT_EQ(0, send_port0(h_, cat({call_header(0, 5, HOST_PORT, next()), be32(regions_[0].address),
                                         be32(regions_[0].size), be32(0xEE)})));
        qlx_modload_target_desc desc{40, 0, 0, regions_.data(), uint32_t(regions_.size())};
        qlx_modload_target* target = nullptr;
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_create(&desc, &target));
        target_.reset(target);
        Bytes base = read_firmware(GetParam(), "app.elf");
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_add_base_elf(target, "app.elf", base.data(), base.size()))
            << qlx_modload_last_error(target);
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_write_base(target, write_block, this)) << qlx_modload_last_error(target);
    }

    uint16_t next() { return sequence_++; }

    // The loader's writer: object 0 method 4 (bytes, address), no reply.
    static int32_t QLX_MODLOAD_CALL write_block(void* context, uint32_t address, const uint8_t* bytes, uint32_t length) {
        ModuleRunTest& t = *static_cast<ModuleRunTest*>(context);
        for (uint32_t done = 0; done < length;) {
            const uint32_t piece = std::min<uint32_t>(length - done, 32768);
            Bytes block = cat({be32(piece), Bytes(bytes + done, bytes + done + piece)});
            while (block.size() % 4) block.push_back(0);
            if (t.send_port0(t.h_, cat({call_header(0, 4, HOST_PORT, t.next()), block, be32(address + done)})) != 0)
                return 1;
            done += piece;
        }
        t.written_ += length;
        return 0;
    }

    void load(const char* name, const char* file) {
        Bytes bytes = read_firmware(GetParam(), file);
        ASSERT_EQ(QLX_MODLOAD_OK, qlx_modload_load(target_.get(), name, bytes.data(), bytes.size(), write_block, this))
            << qlx_modload_last_error(target_.get());
    }

    uint32_t address_of(const char* symbol) {
        uint32_t address = 0;
        EXPECT_EQ(QLX_MODLOAD_OK, qlx_modload_lookup(target_.get(), symbol, &address)) << symbol;
        return address;
    }

    // Calls the function on the core; its r0, after checking it returned.
    uint32_t run(const char* symbol, std::vector<uint32_t> words) {
        Bytes args = cat({be32(address_of(symbol)), be32(0), be32(uint32_t(words.size()))});
        for (uint32_t w : words) args = cat({args, be32(w)});
        const uint16_t sequence = next();
        Received r = call(h_, cat({call_header(CORE_OBJECT, 0, HOST_PORT, sequence), args}));
        EXPECT_EQ(20u, r.bytes.size()) << symbol;
        if (r.bytes.size() != 20) return 0xDEADDEAD;
        EXPECT_EQ(uint32_t(QSIM_CORE_RETURNED), word_at(r.bytes, 8))
            << symbol << ": value " << std::hex << word_at(r.bytes, 12) << " pc " << word_at(r.bytes, 16);
        return word_at(r.bytes, 12);
    }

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

    uint32_t h_ = 0;
    uint16_t sequence_ = 1;
    uint64_t written_ = 0;
    std::vector<qlx_modload_region> regions_;
    std::unique_ptr<qlx_modload_target, TargetDeleter> target_;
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
