// What the library records from its own file name at process attach. Every
// row is its own process: the values are set once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "api/module_directory.h"
#include "platform/file_system.h"
#include "platform/process_attach.h"

using namespace QZ_VRN;

namespace {

struct AttachRow {
    const char* file_name;
    const char* directory;  // null: not known from the name; asked of the OS
};

std::ostream& operator<<(std::ostream& out, const AttachRow& row) {
    return out << (row.file_name ? row.file_name : "(null)");
}

class ProcessAttach : public testing::TestWithParam<AttachRow> {};

const AttachRow ATTACH_ROWS[] = {
    {"C:\\Program Files\\QZ\\qlx4xx_varp.dll", "C:\\Program Files\\QZ"},
    {"/opt/qz/lib/libqlx4xx_varp.so", "/opt/qz/lib"},
    {"C:/mixed\\path/qlx4xx_varp.dll", "C:/mixed\\path"},
    {"D:qlx4xx_varp.dll", "D:"},                 // drive letter and colon, no separator
    {"\\qlx4xx_varp.dll", nullptr},              // only the first character: not scanned
    {"qlx4xx_varp.dll", nullptr},
    {nullptr, nullptr},
};

}  // namespace

TEST_P(ProcessAttach, RecordsTheDirectoryAndTheDefaultMainName) {
    const AttachRow& row = GetParam();
    EXPECT_EQ(nullptr, default_main_name());
    platform::on_process_attach(row.file_name);
    EXPECT_STREQ("qlx770.out", default_main_name());
    if (row.directory) {
        EXPECT_STREQ(row.directory, module_directory());
    } else {
        // The OS is asked where this code lives: the test program's directory.
        char buffer[4096];
        ASSERT_TRUE(query_module_directory(buffer, sizeof buffer));
        EXPECT_STREQ(buffer, module_directory());
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(buffer));
    }
}

INSTANTIATE_TEST_SUITE_P(Names, ProcessAttach, testing::ValuesIn(ATTACH_ROWS));

TEST(QueryModuleDirectory, NeedsRoomForTheWholeDirectory) {
    char buffer[4096];
    EXPECT_FALSE(query_module_directory(nullptr, sizeof buffer));
    EXPECT_FALSE(query_module_directory(buffer, 0));
    ASSERT_TRUE(query_module_directory(buffer, sizeof buffer));
    const std::string directory = buffer;
    char exact[4096];
    EXPECT_FALSE(query_module_directory(exact, static_cast<uint32_t>(directory.size())));
    EXPECT_TRUE(query_module_directory(exact, static_cast<uint32_t>(directory.size() + 1)));
    EXPECT_EQ(directory, exact);
}
