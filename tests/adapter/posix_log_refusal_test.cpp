// The log lives under a directory every user can write. A link or a
// foreign-writable directory planted there must not redirect the log: the
// set-up refuses, the planted target stays as it was, and logging is off.
// Only a .QZ that another user made first is gone round, with a directory
// of the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "adapter/brq_logger.h"
#include "support/log_files.h"

using QZ_VRN::BRQ::BRQ_Logger;
using QZ_VRN::BRQ::GetLogger;
using QZ_VRN::BRQ::log_file_path;
using qlx_test::LogDirectory;
using qlx_test::read_binary;
using qlx_test::write_binary;

namespace {
// The name the tests expect for service "qlx770:1", whose colon shows up as a dot. A link planted
// under this name only tests something if it is exactly the file the logger would open.
const char* const kFileName = "qlx770_varp.io.qlx770.1.log";

// Where the log goes when another user owns <temp>/.QZ.
std::string per_user_qz(const LogDirectory& dir) {
    // The effective user id goes into the name, so a run as root expects .QZ-0.
    return dir.base() + "/.QZ-" + std::to_string(geteuid());
}

// chown takes a bare number, so no account with this id has to exist. It only has to differ from
// root's 0, the id under which the tests that use it run.
const uid_t kNobody = 65534;

void give_away(const std::string& path) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0) << path;
}

// lstat looks at the path itself, so a link is not mistaken for its target. The mask keeps the
// set-id and sticky bits, so a match with 0700 shows that these are clear too.
mode_t mode_of(const std::string& path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// A return of 0 from Error does not prove a refusal, since a working logger returns 0 as well. The
// empty path does, and asking for a second service shows that the refusal is not tied to the first
// name.
void expect_dummy(BRQ_Logger* logger) {
    EXPECT_EQ(logger->Error("must go nowhere"), 0);
    EXPECT_STREQ(log_file_path(), "");
    EXPECT_EQ(GetLogger("qlx770:2"), logger) << "the refusal is for good";
}
}  // namespace

TEST(PosixLogRefusal, ALinkAtTheLogFileIsNotFollowed) {
    LogDirectory dir;
    // Both directories are made private beforehand, so the link at the file is the only thing left
    // to refuse.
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
    // The link leads to a private directory of the same user, which would pass if it were
    // followed. The refusal must therefore come from the link itself.
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.qz().c_str()), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_FALSE(std::filesystem::exists(per_user_qz(dir))) << "a link is not gone round";
}

TEST(PosixLogRefusal, ADirectoryWritableByOthersIsRefused) {
    LogDirectory dir;
    ASSERT_EQ(mkdir(dir.qz().c_str(), 0700), 0);
    // mkdir's mode is cut by the umask, 0777 becoming 0755 under 022, so the write bits need a
    // chmod of their own.
    ASSERT_EQ(chmod(dir.qz().c_str(), 0777), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.qz()));
    EXPECT_FALSE(std::filesystem::exists(per_user_qz(dir))) << "an own, spoilt one is not gone round";
}

TEST(PosixLogRefusal, TheDirectoriesAreMadePrivate) {
    LogDirectory dir;
    GetLogger("qlx770:1");
    for (const std::string& path : {dir.qz(), dir.emulation()}) {
        struct stat status;
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0700u) << path;
    }
}

TEST(PosixLogRefusal, AnotherUsersQzDirectoryGivesOneOfTheUsersOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    LogDirectory dir;
    ASSERT_EQ(mkdir(dir.qz().c_str(), 0700), 0);
    give_away(dir.qz());

    // Root could write into the given-away directory regardless, so the logger has to decide by
    // the owner and not wait for a failed write.
    BRQ_Logger* logger = GetLogger("qlx770:1");
    const std::string own = per_user_qz(dir);
    const std::string log = own + "/emulation/" + kFileName;
    EXPECT_EQ(log_file_path(), log);
    EXPECT_EQ(logger->Error("%s", "in a directory of its own"), 0);
    qlx_test::expect_log_lines(read_binary(log),
                               qlx_test::plus(qlx_test::opening_lines(),
                                              {"    E @in a directory of its own"}));
    EXPECT_EQ(mode_of(own), 0700u);
    EXPECT_EQ(mode_of(own + "/emulation"), 0700u);
    // The other user's directory is left as it was.
    EXPECT_TRUE(std::filesystem::is_empty(dir.qz()));
    EXPECT_EQ(mode_of(dir.qz()), 0700u);
}

TEST(PosixLogRefusal, TheUsersOwnQzDirectoryHasTheSameChecks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    LogDirectory dir;
    ASSERT_EQ(mkdir(dir.qz().c_str(), 0700), 0);
    give_away(dir.qz());
    const std::string elsewhere = dir.base() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    // The foreign .QZ sends the logger on to the per-user path, and there it meets the link.
    ASSERT_EQ(symlink(elsewhere.c_str(), per_user_qz(dir).c_str()), 0);

    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    EXPECT_TRUE(std::filesystem::is_empty(dir.qz()));
}

TEST(PosixLogRefusal, APerUserDirectoryOwnedByAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    LogDirectory dir;
    for (const std::string& path : {dir.qz(), per_user_qz(dir)}) {
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        give_away(path);
    }
    // Both candidates belong to someone else, so the detour is tried once and then refused, with
    // no third place.
    expect_dummy(GetLogger("qlx770:1"));
    EXPECT_TRUE(std::filesystem::is_empty(per_user_qz(dir)));
}
