// The log lives under a directory every user can write. A link or a
// foreign-writable directory planted there must not redirect the log: the
// set-up refuses, the planted target stays as it was, and logging is off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "adapter/brq_logger.h"
#include "logger/log_test_support.h"

using QZ_VRN::BRQ::BRQ_Logger;
using QZ_VRN::BRQ::GetLogger;
using QZ_VRN::BRQ::log_file_path;
using qlx_test::LogDirectory;
using qlx_test::read_binary;
using qlx_test::write_binary;

namespace {
// The planted link must carry the exact name the logger opens for "qlx770:1"; under any other name
// it would meet no link and have nothing to refuse.
const char* const kFileName = "qlx770_varp.io.qlx770.1.log";

void expect_dummy(BRQ_Logger* logger) {
    EXPECT_EQ(logger->Error("must go nowhere"), 0);
    EXPECT_STREQ(log_file_path(), "");
    // Another connection name must yield the same object, so a refusal outlasts the test that
    // caused it. The last test, which needs the directories made, therefore relies on a process
    // where no refusal came first.
    EXPECT_EQ(GetLogger("qlx770:2"), logger) << "the refusal is for good";
}
}  // namespace

TEST(PosixLogRefusal, ALinkAtTheLogFileIsNotFollowed) {
    LogDirectory dir;
    ASSERT_EQ(mkdir(dir.qz().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.emulation().c_str(), 0700), 0);
    const std::string target = dir.base() + "/victim.txt";
    write_binary(target, "precious\n");
    ASSERT_EQ(symlink(target.c_str(), dir.log(kFileName).c_str()), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_EQ(read_binary(target), "precious\n");
}

TEST(PosixLogRefusal, ALinkAtTheQzDirectoryIsNotFollowed) {
    LogDirectory dir;
    const std::string elsewhere = dir.base() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The target is itself a private 0700 directory, so the link is the only ground for refusal.
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.qz().c_str()), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST(PosixLogRefusal, ADirectoryWritableByOthersIsRefused) {
    LogDirectory dir;
    ASSERT_EQ(mkdir(dir.qz().c_str(), 0700), 0);
    // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so only a separate chmod makes
    // the directory writable by others for certain.
    ASSERT_EQ(chmod(dir.qz().c_str(), 0777), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.qz()));
}

TEST(PosixLogRefusal, TheDirectoriesAreMadePrivate) {
    LogDirectory dir;
    GetLogger("qlx770:1");
    for (const std::string& path : {dir.qz(), dir.emulation()}) {
        struct stat status;
        // lstat, unlike stat, would report a link itself and not the directory behind it.
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << path;
    }
}
