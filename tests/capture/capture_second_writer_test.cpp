// Two processes naming one capture file: the first keeps it whole, the
// second is refused at once with a reason that names the file. The second
// writer is this program run again, so the test shows two processes, not
// two opens of one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/this_program.h"
#include "capture/traffic_capture.h"
#include "support/pcapng_file.h"
#include "support/scratch_directory.h"
#include "support/test_os.h"
#include "support/wire_bytes.h"

using namespace QZ_VRN;
using qlx_test::Bytes;

namespace {

// Set for the second process: the capture file it tries to start on. It
// writes what happened into the file of the same name plus ".outcome".
const char* const kSecondWriterPath = "QLX_TEST_SECOND_WRITER";

void act_as_second_writer(const std::string& path) {
    std::string why;
    bool started = traffic_capture_start(path.c_str(), why);
    traffic_capture_stop();
    qlx_test::write_binary(path + ".outcome", started ? "started" : why);
}

std::string second_writers_outcome(const std::string& path) {
    qlx_test::set_environment(kSecondWriterPath, path.c_str());
    int code = qlx_test::run_this_program(
        {"--gtest_filter=CaptureSecondWriter.IsRefusedAndTheFirstKeepsTheFileWhole"});
    qlx_test::set_environment(kSecondWriterPath, nullptr);
    EXPECT_EQ(0, code) << "the second process ran";
    return qlx_test::read_binary(path + ".outcome");
}

}  // namespace

TEST(CaptureSecondWriter, IsRefusedAndTheFirstKeepsTheFileWhole) {
    if (const char* path = std::getenv(kSecondWriterPath)) {
        act_as_second_writer(path);
        return;
    }
    qlx_test::ScratchDirectory scratch;
    const std::string path = scratch.file("traffic.pcapng");
    std::string why;
    ASSERT_TRUE(traffic_capture_start(path.c_str(), why)) << why;
    const Bytes before = {1, 2, 3, 4};
    const Bytes after = {5, 6, 7};
    CaptureInterfaceSlot service;
    capture_sent(service, "qlx770:3", 0, 0, before.data(), 4);

    EXPECT_EQ("cannot create file " + path + ": in use by another process",
              second_writers_outcome(path));

    capture_sent(service, "qlx770:3", 0, 0, after.data(), 3);
    traffic_capture_stop();
    qlx_test::PcapngFile file;
    ASSERT_TRUE(qlx_test::read_pcapng(qlx_test::read_binary(path), file));
    ASSERT_EQ(2u, file.packets.size());
    EXPECT_TRUE(qlx_test::same_bytes(before, file.packets[0].message));
    EXPECT_TRUE(qlx_test::same_bytes(after, file.packets[1].message));

    // Given up by the first writer, the file is free for the next one.
    EXPECT_EQ("started", second_writers_outcome(path));
}
