// The capture file is created the way the log file is: for this user only,
// and never through a symbolic link planted at its name; and only a regular
// file is written, opened without waiting for anyone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

// A FIFO without a reader would hold an open for writing until one comes;
// with a reader, the packets would go to whoever reads. Neither, nor a
// device, is a capture file: each is refused at once.
TEST(PosixCaptureFile, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
    qlx_test::ScratchDirectory scratch;
    const std::string fifo = scratch.file("traffic.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct Case {
        const char* what;
        std::string path;
        bool with_reader;
    };
    const Case cases[] = {
        {"a FIFO nobody reads", fifo, false},
        {"a FIFO being read", fifo, true},
        {"a character device", "/dev/null", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int reader = c.with_reader ? open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        std::string why;
        bool started = true;
        std::atomic<bool> returned{false};
        std::thread starter([&] {
            started = traffic_capture_start(c.path.c_str(), why);
            returned = true;
        });
        for (int i = 0; i < 500 && !returned; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool waited = !returned;
        // A reader lets an open that waits for one return, so the test ends.
        int rescue = waited ? open(c.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        starter.join();
        traffic_capture_stop();
        if (rescue >= 0) close(rescue);
        if (reader >= 0) close(reader);
        EXPECT_FALSE(waited) << "the open waited for a reader";
        EXPECT_FALSE(started);
        EXPECT_EQ("cannot create file " + c.path + ": not a regular file", why);
        EXPECT_FALSE(traffic_capture_on.load());
    }
    struct stat status {};
    ASSERT_EQ(0, lstat(fifo.c_str(), &status));
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "left as it was";
}
