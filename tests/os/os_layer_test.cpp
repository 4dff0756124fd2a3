// The programs' OS layer, through its headers only: the same answers on
// POSIX and on Windows, and the Windows-only branches (empty and long
// environment values, the loader's error numbers) where they matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dynamic_library.h"
#include "environment.h"
#include "file_system.h"
#include "library_search.h"
#include "private_directory.h"
#include "standard_streams.h"

namespace {

using namespace qlx_os;

TEST(OsEnvironment, ReadsBackWhatWasSetEmptyAndLongValuesIncluded) {
    const std::string long_value(5000, 'v');  // past the first read's buffer
    for (const std::string& value : {std::string("plain"), std::string(), long_value}) {
        ASSERT_TRUE(set_environment("QLX_OS_TEST_VARIABLE", value.c_str()));
        // The stale text shows that the call overwrites its output; with the empty value, a call
        // that merely returned true would otherwise go unnoticed.
        std::string read = "stale";
        EXPECT_TRUE(environment_variable("QLX_OS_TEST_VARIABLE", read)) << value.size();
        EXPECT_EQ(value, read);
        // A library that reads the C run time's copy sees it too (an empty
        // value has none there on Windows).
        if (!value.empty()) {
            const char* seen = std::getenv("QLX_OS_TEST_VARIABLE");
            ASSERT_NE(nullptr, seen);
            EXPECT_EQ(value, seen);
        }
    }
    std::string unset = "stale";
    EXPECT_FALSE(environment_variable("QLX_OS_TEST_SURELY_UNSET", unset));
    // A failed read clears the output too, so no caller can take an old value for the variable's.
    EXPECT_EQ("", unset);
}

TEST(OsEnvironment, TheTemporaryDirectoryEndsInTheSeparator) {
    std::string path;
    ASSERT_TRUE(temp_directory(path));
    ASSERT_FALSE(path.empty());
    // Callers can append a file name directly, without adding a separator of their own.
    EXPECT_TRUE(path.back() == '/' || path.back() == '\\') << path;
}

// A value with n separators gives n + 1 entries: ":a:" has two and gives three, and the empty
// value gives one empty entry, not an empty list.
TEST(OsSearchPath, SplitsAtTheSeparatorKeepingEmptyEntries) {
    struct Row {
        const char* value;
        std::vector<std::string> entries;
    };
    const Row rows[] = {
        {"", {""}},
        {"a", {"a"}},
        {"a:b", {"a", "b"}},
        {":a:", {"", "a", ""}},
        {"a::b", {"a", "", "b"}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.entries, search_path_entries(row.value, ':')) << row.value;
}

TEST(OsDynamicLibrary, AFailedLoadSaysWhyAndANullLibraryHasNoSymbols) {
    std::string why;
    EXPECT_EQ(nullptr, load_library("qlx_no_such_library_anywhere.bin", why));
    EXPECT_FALSE(why.empty());
#ifdef _WIN32
    EXPECT_EQ(0u, why.find("error 126: ")) << why;
#else
    // Outside Windows the reason has to name the file that was asked for.
    EXPECT_NE(std::string::npos, why.find("qlx_no_such_library_anywhere.bin")) << why;
#endif
    // A null handle to dlsym would search the whole process.
    EXPECT_EQ(nullptr, find_symbol(nullptr, "malloc"));
    EXPECT_FALSE(executable_directory().empty());
}

TEST(OsStandardStreams, CatchesStandardOutputAndGivesItBack) {
    StdoutCapture capture;
    ASSERT_TRUE(begin_stdout_capture(capture));
    std::printf("caught %d\n", 1);
    std::fputs("and this\n", stdout);
    // Both writes may still sit in stdio's buffer at this point, so ending the capture has to
    // collect them as well, in order and with plain newlines.
    EXPECT_EQ("caught 1\nand this\n", end_stdout_capture(capture));
    EXPECT_EQ("", end_stdout_capture(capture));  // ended already: nothing more
}

// Each test works in a fresh private directory of its own, so fixed names inside it cannot collide
// with another test run side by side.
class OsDirectories : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp_directory(parent_));
        ASSERT_TRUE(make_private_directory(parent_, "qlx_os_test.", base_, why_)) << why_;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error code overload does not throw when something cannot be removed. Symbolic links
        // are removed and not followed, which matters for the link back to this directory that the
        // last test makes.
        std::filesystem::remove_all(base_, ignored);
    }
    std::string parent_, base_, why_;
};

TEST_F(OsDirectories, EachPrivateDirectoryIsNewAndNamedByThePrefix) {
    std::string second;
    ASSERT_TRUE(make_private_directory(base_, "inner.", second, why_)) << why_;
    std::string third;
    ASSERT_TRUE(make_private_directory(base_, "inner.", third, why_)) << why_;
    // Same parent and same prefix, yet two directories: the rest of the name must differ from call
    // to call.
    EXPECT_NE(second, third);
    EXPECT_TRUE(std::filesystem::is_directory(third));
    EXPECT_NE(std::string::npos, std::filesystem::path(third).filename().string().find("inner."));
    EXPECT_EQ(0u, std::filesystem::path(base_).filename().string().find("qlx_os_test."));
}

TEST_F(OsDirectories, APrivateDirectoryUnderNothingFailsWithTheReason) {
    std::string path;
    // Two levels are absent here, and the call must fail instead of creating the parents.
    EXPECT_FALSE(make_private_directory(base_ + "/missing/deeper", "x.", path, why_));
#ifdef _WIN32
    EXPECT_EQ(0u, why_.find("error 3: ")) << why_;
#else
    EXPECT_EQ("No such file or directory", why_);
#endif
    // The output stays empty on failure, so it cannot be mistaken for a directory that was made.
    EXPECT_TRUE(path.empty());
}

// A file that is not a library: the loader's reason, and on Windows the
// meaning of error 193 spelt out with the file's name in the message.
TEST_F(OsDirectories, AFileThatIsNotALibraryIsRefusedWithTheLoadersReason) {
    // With the platform's own library suffix on the name, the content is what the loader has to
    // object to.
    const std::string file = base_ + "/not_a_library" + adapter_library_suffix();
    std::ofstream(file) << "plain text, not a library\n";
    std::string why;
    EXPECT_EQ(nullptr, load_library(file, why));
#ifdef _WIN32
    EXPECT_EQ(0u, why.find("error 193: ")) << why;
    EXPECT_NE(std::string::npos, why.find("(not a 32-bit Windows DLL: ")) << why;
    // The system's text for error 193 holds the placeholder %1 for the file name, which must not
    // reach the user unfilled.
    EXPECT_EQ(std::string::npos, why.find("%1")) << why;
#else
    EXPECT_NE(std::string::npos, why.find(file)) << why;
#endif
}

TEST_F(OsDirectories, WhatTheLogSetUpWouldRefuseIsToldWithItsReason) {
    namespace fs = std::filesystem;
    std::ofstream(base_ + "/plain_file") << "x";
    struct Row {
        const char* name;
        const char* why;  // null: fit for use, or nothing there
    };
    std::vector<Row> rows = {{"plain_file", "it is not a directory"}, {"nothing_here", nullptr}};
    // Group write permission and these link rules are tested only where open files can be removed,
    // which the test takes as the mark of a POSIX system.
    if (!open_files_block_removal()) {  // the POSIX rules
        fs::create_directory(base_ + "/shared");
        // Added after creation, because the umask could have taken the group's write bit away.
        fs::permissions(base_ + "/shared", fs::perms::group_write, fs::perm_options::add);
        // The link leads to the test's own directory, which passes the check at the end, so the
        // refusal can only be due to the link.
        fs::create_directory_symlink(base_, base_ + "/link");
        rows.push_back({"shared", "it is writable by group or others"});
        rows.push_back({"link", "it is a symbolic link"});
    }
    for (const Row& row : rows) {
        std::string why;
        // Starts as true so that the check below proves the call sets it to false, both for a
        // refusal and for a name with nothing there.
        bool other_user = true;
        EXPECT_EQ(row.why != nullptr, directory_refused(base_ + "/" + row.name, why, other_user)) << row.name;
        if (row.why) {
            EXPECT_EQ(row.why, why) << row.name;
        }
        EXPECT_FALSE(other_user) << row.name;
    }
    std::string why;
    bool other_user = true;
    // A directory from make_private_directory must itself satisfy the rules that the rows above
    // break.
    EXPECT_FALSE(directory_refused(base_, why, other_user));
}

}  // namespace
