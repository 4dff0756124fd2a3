/*
 * Exercises the seam that makes chosen operating system calls fail on demand, seen through the
 * platform functions built on it. A test arms one kind of call with a count, then calls a platform
 * function repeatedly and watches which attempt fails. The armed state lies outside the fixture
 * object, so it has to be reset after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/dynamic_library.h"
#include "platform/file_system.h"
#include "platform/os_seam.h"
#include "platform/shared_file.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN::platform;

namespace {
class OsSeam : public testing::Test {
protected:
    // Runs even when an assertion ends the test early, so an armed failure does not leak into the
    // next test.
    void TearDown() override { os_seam_reset(); }
};
}  // namespace

TEST_F(OsSeam, FailsExactlyTheNthCall) {
    os_seam_fail_call(OsCall::temp_path, 3);
    std::string path;
    EXPECT_TRUE(temp_directory(path));
    EXPECT_TRUE(temp_directory(path));
    EXPECT_FALSE(temp_directory(path));
    EXPECT_TRUE(path.empty());
    EXPECT_TRUE(temp_directory(path));
}

TEST_F(OsSeam, AndAfterKeepsFailingUntilReset) {
    qlx_test::ScratchDirectory dir;
    const std::string name = dir.file("f.txt");
    // The first open passes, the second and third fail; without the last argument the third would
    // pass.
    os_seam_fail_call(OsCall::open_file, 2, true);
    std::FILE* first = open_shared_file(name.c_str(), "w+");
    ASSERT_NE(first, nullptr);
    std::fclose(first);
    EXPECT_EQ(open_shared_file(name.c_str(), "w+"), nullptr);
    EXPECT_EQ(open_shared_file(name.c_str(), "w+"), nullptr);
    os_seam_reset();
    std::FILE* again = open_shared_file(name.c_str(), "w+");
    EXPECT_NE(again, nullptr);
    if (again) std::fclose(again);
}

TEST_F(OsSeam, KindsAreCountedSeparately) {
    qlx_test::ScratchDirectory dir;
    os_seam_fail_call(OsCall::make_directory, 1);
    std::string failure;
    EXPECT_EQ(load_library("nosuch_library_anywhere", failure), nullptr);  // not counted
    EXPECT_FALSE(failure.empty());
    std::string why;
    EXPECT_FALSE(make_private_directory(dir.file("d"), why));
    EXPECT_NE(why.find(dir.file("d")), std::string::npos) << why;
    EXPECT_TRUE(make_private_directory(dir.file("d"), why)) << why;
}
