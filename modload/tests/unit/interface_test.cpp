// The C interface around the loader: version, creation checks, files,
// writing the base image, look-ups and the last error.
#include <gtest/gtest.h>

#include <cstdio>

#include "loader_fixture.h"
#include "test_objects.h"

namespace modload_test {
namespace {

// Calls the C functions directly and compares status codes, out-parameters and error text. The
// first two tests need no working target; the others create a RecordedTarget and hand its get()
// handle to the C calls. The writers are lambdas without captures, so they convert to plain
// function pointers, and what they collect travels through the context pointer. A writer answers 0
// for success; the nonzero answer tried here comes back as QLX_MODLOAD_ERR_WRITE.
TEST(Interface, Version) {
    uint32_t number = 0;
    EXPECT_STREQ(qlx_modload_version(&number), QLX_MODLOAD_VERSION_STRING);
    EXPECT_EQ(number, (uint32_t{QLX_MODLOAD_VERSION_MAJOR} << 16) | (QLX_MODLOAD_VERSION_MINOR << 8) |
                          QLX_MODLOAD_VERSION_PATCH);
    EXPECT_STREQ(qlx_modload_version(nullptr), QLX_MODLOAD_VERSION_STRING);
}

TEST(Interface, CreateChecksItsArguments) {
    // Starts as a non-null marker, so that the null check after the first refusal shows that a
    // failed creation clears the handle.
    qlx_modload_target* t = reinterpret_cast<qlx_modload_target*>(1);
    const qlx_modload_region overlapping[] = {{0x1000, 0x1000, 7}, {0x1800, 0x100, 3}};
    // 0xfffff000 + 0x2000 is 0x100001000, which does not fit in 32 bits; a sum taken in uint32_t
    // would wrap to 0x1000 and look valid.
    const qlx_modload_region past_end[] = {{0xfffff000, 0x2000, 7}};
    qlx_modload_target_desc desc{40, 0, 0, overlapping, 2};
    EXPECT_EQ(qlx_modload_create(&desc, &t), QLX_MODLOAD_ERR_ARGUMENT);
    EXPECT_EQ(t, nullptr);
    desc.regions = past_end;
    desc.region_count = 1;
    EXPECT_EQ(qlx_modload_create(&desc, &t), QLX_MODLOAD_ERR_ARGUMENT);
    // The region past the end is still in desc, so this result also fixes the order of the checks:
    // the machine is judged before the regions.
    desc.machine = 62;
    EXPECT_EQ(qlx_modload_create(&desc, &t), QLX_MODLOAD_ERR_UNSUPPORTED);
    EXPECT_EQ(qlx_modload_create(nullptr, &t), QLX_MODLOAD_ERR_ARGUMENT);
    EXPECT_EQ(qlx_modload_create(&desc, nullptr), QLX_MODLOAD_ERR_ARGUMENT);
    EXPECT_EQ(qlx_modload_load(nullptr, "x", "", 0, nullptr, nullptr), QLX_MODLOAD_ERR_ARGUMENT);
    EXPECT_STREQ(qlx_modload_last_error(nullptr), "");
    EXPECT_EQ(qlx_modload_module_count(nullptr), 0u);
}

TEST(Interface, LoadFileTakesItsBaseName) {
    const std::vector<uint8_t>& bytes = test_object("common.o");
    const char* path = "modload_interface_common.o";
    std::FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    // Closed before the load, so that the buffered bytes are in the file when the loader opens it.
    std::fclose(f);
    RecordedTarget t;
    EXPECT_EQ(qlx_modload_load_file(t.get(), path, [](void*, uint32_t, const uint8_t*, uint32_t) { return 0; },
                                    nullptr),
              QLX_MODLOAD_OK)
        << t.error();
    std::remove(path);
    qlx_modload_module_info info;
    ASSERT_EQ(qlx_modload_module(t.get(), 0, &info), QLX_MODLOAD_OK);
    EXPECT_STREQ(info.name, path);
    EXPECT_STREQ(qlx_modload_last_error(t.get()), "");
    EXPECT_EQ(qlx_modload_load_file(t.get(), "no/such/file.o",
                                    [](void*, uint32_t, const uint8_t*, uint32_t) { return 0; }, nullptr),
              QLX_MODLOAD_ERR_FILE);
    // rfind from position 0 is a prefix test: the text after "cannot open: " is left open.
    EXPECT_EQ(t.error().rfind("no/such/file.o: cannot open: ", 0), 0u) << t.error();
}

TEST(Interface, WriteBaseWritesSegmentsAndZeros) {
    RecordedTarget t;
    ASSERT_EQ(t.base_elf(test_object("base.elf")), QLX_MODLOAD_OK) << t.error();
    std::vector<Write> writes;
    auto record = [](void* context, uint32_t address, const uint8_t* bytes, uint32_t length) -> int32_t {
        static_cast<std::vector<Write>*>(context)->push_back({address, std::vector<uint8_t>(bytes, bytes + length)});
        return 0;
    };
    ASSERT_EQ(qlx_modload_write_base(t.get(), record, &writes), QLX_MODLOAD_OK) << t.error();
    bool wrote_text = false, wrote_value = false;
    for (const Write& w : writes) {
        // Collected over all writes, so the test does not depend on the order in which the
        // segments arrive.
        wrote_text = wrote_text || w.address == 0x08000000u;
        if (w.address == 0x08020028u) {
            wrote_value = true;
            // 40 is 0x28, stored with the low byte first; the whole write must be these four
            // bytes.
            EXPECT_EQ(hex_bytes(w.bytes), "28 00 00 00") << "base_value = 40";
        }
    }
    EXPECT_TRUE(wrote_text);
    EXPECT_TRUE(wrote_value);
    EXPECT_EQ(qlx_modload_write_base(t.get(), [](void*, uint32_t, const uint8_t*, uint32_t) { return 5; }, nullptr),
              QLX_MODLOAD_ERR_WRITE);
}

TEST(Interface, LookupOfMissingSymbol) {
    RecordedTarget t;
    uint32_t address = 0;
    EXPECT_EQ(qlx_modload_lookup(t.get(), "nothing", &address), QLX_MODLOAD_ERR_NOT_FOUND);
    EXPECT_EQ(t.error(), "no module and no base image defines 'nothing'");
}

}  // namespace
}  // namespace modload_test
