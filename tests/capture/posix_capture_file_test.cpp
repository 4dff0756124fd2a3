// The capture file is created the way the log file is: for this user only,
// and never through a symbolic link planted at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "capture/traffic_capture.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN;
using qlx_test::read_binary;
using qlx_test::write_binary;

TEST(PosixCaptureFile, IsCreatedWithMode0600) {
    qlx_test::ScratchDirectory scratch;
    const std::string path = scratch.file("traffic.pcapng");
    mode_t old_mask = umask(0);
    std::string started_why;
    bool started = traffic_capture_start(path.c_str(), started_why);
    umask(old_mask);
    ASSERT_TRUE(started) << started_why;
    traffic_capture_stop();
    struct stat status {};
    ASSERT_EQ(0, stat(path.c_str(), &status));
    EXPECT_EQ(0600u, status.st_mode & 0777u);
}

TEST(PosixCaptureFile, ALinkAtItsNameIsNotFollowed) {
    qlx_test::ScratchDirectory scratch;
    const std::string target = scratch.file("victim.txt");
    const std::string path = scratch.file("traffic.pcapng");
    write_binary(target, "precious\n");
    ASSERT_EQ(0, symlink(target.c_str(), path.c_str()));
    std::string started_why;
    bool started = traffic_capture_start(path.c_str(), started_why);
    EXPECT_FALSE(started);
    EXPECT_NE(std::string::npos, started_why.find(path)) << started_why;
    EXPECT_FALSE(traffic_capture_on.load());
    EXPECT_EQ("precious\n", read_binary(target));
}
