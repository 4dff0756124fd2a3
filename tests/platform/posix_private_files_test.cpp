// The log directory and file live under a temporary directory that every
// user can write: what someone else planted there must be refused and left
// as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/file_system.h"
#include "platform/shared_file.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN::platform;
using qlx_test::read_binary;
using qlx_test::write_binary;

namespace {
// Uses lstat so that a symbolic link is described itself, not its target. The mask drops the file
// type and keeps the permission, set-id and sticky bits, so a directory whose st_mode is 040700
// gives 0700.
mode_t mode_of(const std::string& path) {
    struct stat status;
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}
}  // namespace

// The first call has to create the directory and the second has to recognise it as acceptable, so
// a program can make the same call at every start.
TEST(PosixPrivateDirectory, CreatesMode0700AndAcceptsItsOwn) {
    qlx_test::ScratchDirectory dir;
    const std::string path = dir.file("logs");
    std::string why;
    ASSERT_TRUE(make_private_directory(path, why)) << why;
    EXPECT_EQ(mode_of(path), 0700u);
    EXPECT_TRUE(make_private_directory(path, why)) << "an existing private directory is fine";
}

TEST(PosixPrivateDirectory, RefusesWhatItCannotTrust) {
    qlx_test::ScratchDirectory dir;
    const std::string target = dir.file("target");
    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    // A file behind the link shows afterwards whether the refusal left the target's contents
    // alone.
    write_binary(target + "/keep.txt", "planted");
    ASSERT_EQ(symlink(target.c_str(), dir.file("link").c_str()), 0);
    const std::string shared = dir.file("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    // mkdir filters its mode through the umask, which would usually strip the write bits; chmod
    // sets exactly 0777. The 0770 directory below is made the same way.
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0);
    const std::string group = dir.file("group");
    ASSERT_EQ(mkdir(group.c_str(), 0700), 0);
    ASSERT_EQ(chmod(group.c_str(), 0770), 0);
    write_binary(dir.file("plain"), "a file");

    // A path to refuse and a fragment its message must contain. The last fragment is the system's
    // own error text, for a parent directory that does not exist.
    struct Case {
        std::string path;
        const char* why;
    } cases[] = {
        {dir.file("link"), "symbolic link"},
        {shared, "writable by group or others"},
        {group, "writable by group or others"},
        {dir.file("plain"), "not a directory"},
        {dir.file("missing/child"), "No such file"},
    };
    for (const Case& c : cases) {
        std::string why;
        // Starts as true, so the check below passes only if the call itself writes false: these
        // refusals have other causes than the owner.
        bool owned_by_another_user = true;
        EXPECT_FALSE(make_private_directory(c.path, why, &owned_by_another_user)) << c.path;
        EXPECT_NE(why.find(c.path), std::string::npos) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_FALSE(owned_by_another_user) << c.path;
    }
    // Nothing planted was changed.
    EXPECT_EQ(mode_of(target), 0700u);
    EXPECT_EQ(read_binary(target + "/keep.txt"), "planted");
    // The loose modes are still there, so a refusal does not tighten a directory it rejects.
    EXPECT_EQ(mode_of(shared), 0777u);
    EXPECT_EQ(mode_of(group), 0770u);
    EXPECT_EQ(read_binary(dir.file("plain")), "a file");
}

TEST(PosixPrivateDirectory, RefusesAForeignOwner) {
    // Giving a directory to another user takes root's rights, so the test is skipped for ordinary
    // users.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
    qlx_test::ScratchDirectory dir;
    const std::string path = dir.file("foreign");
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // The mode stays 0700, which leaves the owner as the one reason to refuse. The id merely has
    // to differ from the effective user's, which is 0 here.
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    std::string why;
    // Starts as false, the reverse of the test above, so true must come from the call.
    bool owned_by_another_user = false;
    EXPECT_FALSE(make_private_directory(path, why, &owned_by_another_user));
    EXPECT_NE(why.find("owned by another user"), std::string::npos) << why;
    EXPECT_TRUE(owned_by_another_user);
}

TEST(PosixPrivateDirectory, UserIdIsTheEffectiveOne) {
    std::string id;
    ASSERT_TRUE(user_id_text(id));
    EXPECT_EQ(id, std::to_string(geteuid()));
}

TEST(PosixSharedFile, RefusesASymbolicLinkAndLeavesItsTarget) {
    qlx_test::ScratchDirectory dir;
    const std::string target = dir.file("target.txt");
    write_binary(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), dir.file("log.txt").c_str()), 0);
    // Mode w+ would empty the target if the link were followed, and a+ could write to it; reading
    // the target afterwards shows that the refusal came before any truncation.
    for (const char* mode : {"w+", "a+", "rb"})
        EXPECT_EQ(open_shared_file(dir.file("log.txt").c_str(), mode), nullptr) << mode;
    EXPECT_EQ(read_binary(target), "precious");
}

TEST(PosixSharedFile, HonoursTheFopenModes) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("f.txt");
    std::FILE* file = open_shared_file(name.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::fputs("one\n", file);
    std::fclose(file);
    // A newly created file is readable and writable by its owner alone.
    EXPECT_EQ(mode_of(name), 0600u);

    file = open_shared_file(name.c_str(), "a+");
    ASSERT_NE(file, nullptr);
    std::fputs("two\n", file);
    std::fclose(file);
    // The first line survives, so a+ opened the existing file without truncating it and wrote at
    // its end.
    EXPECT_EQ(read_binary(name), "one\ntwo\n");

    file = open_shared_file(name.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    char buffer[16] = {};
    // The two lines are 4 bytes each, so a request for 16 stops at the end of the file with 8.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, file), 8u);
    EXPECT_EQ(std::fputs("x", file), EOF) << "read-only";
    std::fclose(file);

    file = open_shared_file(name.c_str(), "w+");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(read_binary(name), "") << "w+ truncates";
    // Reading does not create a missing file, and a mode string that is not known gives null
    // instead of falling back to some default.
    EXPECT_EQ(open_shared_file(dir.file("missing.txt").c_str(), "rb"), nullptr);
    EXPECT_EQ(open_shared_file(name.c_str(), "q"), nullptr);
}

TEST(PosixTempDirectory, FollowsTmpdir) {
    const char* saved = std::getenv("TMPDIR");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    std::string saved_value = saved ? saved : "";
    std::string path;
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_TRUE(temp_directory(path));
    EXPECT_EQ(path, "/some/where/");
    // A separator that is already there is not doubled.
    setenv("TMPDIR", "/some/where/", 1);
    temp_directory(path);
    EXPECT_EQ(path, "/some/where/");
    // An empty TMPDIR is treated like an unset one: both lead to /tmp/.
    setenv("TMPDIR", "", 1);
    temp_directory(path);
    EXPECT_EQ(path, "/tmp/");
    unsetenv("TMPDIR");
    temp_directory(path);
    EXPECT_EQ(path, "/tmp/");
    // If TMPDIR was unset at the start, the unsetenv above has already restored that state.
    if (saved) setenv("TMPDIR", saved_value.c_str(), 1);
}

// A variable set to nothing is found with an empty value, so callers have to tell it from a
// missing one by the return value, not by the text.
TEST(PosixEnvironment, EmptyCountsAsSet) {
    std::string value;
    setenv("QLX_TEST_EMPTY", "", 1);
    EXPECT_TRUE(environment_variable("QLX_TEST_EMPTY", value));
    EXPECT_EQ(value, "");
    setenv("QLX_TEST_EMPTY", "v", 1);
    EXPECT_TRUE(environment_variable("QLX_TEST_EMPTY", value));
    EXPECT_EQ(value, "v");
    unsetenv("QLX_TEST_EMPTY");
}
