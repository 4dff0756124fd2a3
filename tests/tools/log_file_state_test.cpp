// Whether a log file was written anew between two looks, when the file's
// time cannot tell: two sessions a moment apart in the same time stamp, the
// same lines, the same size.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "log_file_state.h"

namespace qlx_console {
namespace {

namespace fs = std::filesystem;

class LogFileState : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = fs::temp_directory_path() /
                     ("qlx_log_file_state_" + std::to_string(::testing::UnitTest::GetInstance()
                                                                 ->random_seed()) +
                      "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_);
        path_ = (directory_ / "qlx770_varp.io.qlx770.0.log").string();
    }
    void TearDown() override { fs::remove_all(directory_); }

    // What the library writes when it opens a service: the file emptied, the
    // two opening lines.
    void write_session(const std::string& stamp) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc)
            << "M      QLX770v2 Logfile\nM     " << stamp << " | \n";
    }
    // The file's time put back, as a coarse clock leaves it.
    void set_time(fs::file_time_type time) { fs::last_write_time(path_, time); }

    fs::path directory_;
    std::string path_;
};

TEST_F(LogFileState, SecondSessionInTheSameFileTimeIsTold) {
    write_session("12/25/26 18:20:01:100");
    FileState before = file_state(path_);
    ASSERT_TRUE(before.exists);
    EXPECT_EQ(before.session_start, "12/25/26 18:20:01:100");
    write_session("12/25/26 18:20:01:164");
    set_time(before.written);
    FileState after = file_state(path_);
    ASSERT_EQ(after.written, before.written);
    ASSERT_EQ(after.size, before.size);
    EXPECT_TRUE(written_since(before, after));
}

TEST_F(LogFileState, UntouchedFileIsAnEarlierSessions) {
    write_session("12/25/26 18:20:01:100");
    FileState before = file_state(path_);
    FileState after = file_state(path_);
    EXPECT_FALSE(written_since(before, after));
}

TEST_F(LogFileState, NewFileOrGrownFileIsThisSessions) {
    FileState none = file_state(path_);
    EXPECT_FALSE(none.exists);
    write_session("12/25/26 18:20:01:100");
    FileState first = file_state(path_);
    EXPECT_TRUE(written_since(none, first));
    EXPECT_FALSE(written_since(first, none));
    std::ofstream(path_, std::ios::binary | std::ios::app) << "E     a line\n";
    set_time(first.written);
    EXPECT_TRUE(written_since(first, file_state(path_)));
}

TEST_F(LogFileState, StampReadFromTheSecondLineOnly) {
    std::ofstream(path_, std::ios::binary) << "M      QLX770v2 Logfile\n";
    EXPECT_EQ(file_state(path_).session_start, "");
    write_session("01/02/03 04:05:06:007");
    EXPECT_EQ(log_session_start(path_), "01/02/03 04:05:06:007");
}

}  // namespace
}  // namespace qlx_console
