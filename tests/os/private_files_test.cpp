// What a starting server clears away: the upload directories of its own
// earlier runs that no longer run, and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "environment.h"
#include "private_directory.h"
#include "private_file.h"

namespace {

namespace fs = std::filesystem;
using namespace qlx_os;

// Points every temporary-directory variable at a fresh directory.
class StaleDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        std::string parent, why;
        ASSERT_TRUE(temp_directory(parent));
        ASSERT_TRUE(make_private_directory(parent, "qlx_stale_test.", temp_, why)) << why;
        for (const char* name : {"TMPDIR", "TMP", "TEMP"}) {
            std::string value;
            saved_.emplace_back(name, environment_variable(name, value) ? value : std::string());
            set_environment(name, temp_.c_str());
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) set_environment(name.c_str(), value.c_str());
        std::error_code ignored;
        fs::remove_all(temp_, ignored);
    }
    // A directory of that name holding one plain file, as an upload leaves it.
    void upload_directory(const std::string& name) {
        fs::create_directory(fs::path(temp_) / name);
        std::ofstream(fs::path(temp_) / name / "image-qlx770.bin") << "image";
    }
    bool exists(const std::string& name) const { return fs::exists(fs::path(temp_) / name); }

    std::string temp_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(StaleDirectories, OnlyThoseOfServersThatNoLongerRunGo) {
    // No process has these ids: the largest a 32-bit pid may be, less one or two.
    const std::string gone = "qlx_probe_server.2147483646.a1b2";
    const std::string running = private_directory_prefix() + "c3d4";
    const std::string holding_more = "qlx_probe_server.2147483645.e5f6";
    const std::string not_a_pid = "qlx_probe_server.x.g7h8";
    const std::string a_file = "qlx_probe_server.2147483644.i9j0";
    const std::string another_program = "other.2147483646.k1l2";
    for (const std::string& name : {gone, running, holding_more, not_a_pid, another_program})
        upload_directory(name);
    fs::create_directory(fs::path(temp_) / holding_more / "inner");
    std::ofstream(fs::path(temp_) / a_file) << "x";

    std::string why;
    EXPECT_EQ(1u, remove_stale_private_directories(why));
    EXPECT_FALSE(exists(gone));
    for (const std::string& name : {running, holding_more, not_a_pid, a_file, another_program})
        EXPECT_TRUE(exists(name)) << name;
    EXPECT_EQ(0u, why.find("cannot remove ")) << why;
    EXPECT_NE(std::string::npos, why.find(holding_more)) << why;
}

TEST_F(StaleDirectories, NoneToRemoveSaysNothing) {
    std::string why;
    EXPECT_EQ(0u, remove_stale_private_directories(why));
    EXPECT_EQ("", why);
}

}  // namespace
