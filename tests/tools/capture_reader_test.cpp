// The console tool's capture reader: it reads back what the library's writer
// produces, and refuses every spoiled file with a reason, never reading
// outside the bytes it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "capture/traffic_capture.h"
#include "capture_reader.h"
#include "support/scratch_directory.h"
#include "support/wire_bytes.h"

using qlx_console::CaptureFile;
using qlx_console::read_capture;
using qlx_test::Bytes;

namespace {

// A capture of three messages on two services, made by the library's writer.
class CaptureReader : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body, so no test runs on a capture
    // that could not be started.
    void SetUp() override {
        const std::string path = scratch_.file("traffic.pcapng");
        std::string why;
        ASSERT_TRUE(QZ_VRN::traffic_capture_start(path.c_str(), why)) << why;
        const Bytes handshake = {0xCC, 0xEC, 0xCC, 0xEC};
        const Bytes reply = {0, 0, 0, 2, 7, 0, 0, 0, 0, 0, 0, 5};
        // One slot stands for one service. The first two messages share a slot and so share an
        // interface block; the third brings the second interface, which gives the six blocks the
        // tests below count on.
        QZ_VRN::CaptureInterfaceSlot three, five;
        QZ_VRN::capture_sent(three, "qlx770:3", 0, 0, handshake.data(), 4);
        QZ_VRN::capture_received(0, three, "qlx770:3", 0x51, 9, reply.data(), 12);
        // Three bytes, so that one packet's data is not a multiple of four and has to be told
        // apart from its padding.
        QZ_VRN::capture_sent(five, "qlx770:5", 0, 0, handshake.data(), 3);
        QZ_VRN::traffic_capture_stop();
        std::string bytes = qlx_test::read_binary(path);
        good_.assign(bytes.begin(), bytes.end());
    }

    // For tests that need just the verdict and the reason; the parsed content is dropped.
    bool read(const Bytes& bytes, std::string& error) {
        CaptureFile file;
        return read_capture(bytes.data(), bytes.size(), file, error);
    }
    // Least significant byte first, the order in which get32 reads the lengths of this capture.
    // The four bytes must already exist, as nothing here grows the vector.
    static void put32(Bytes& bytes, size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    // The top byte is widened before the shift, since shifting it by 24 as an int could reach the
    // sign bit.
    static uint32_t get32(const Bytes& bytes, size_t at) {
        return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
               (static_cast<uint32_t>(bytes[at + 3]) << 24);
    }
    // Where each block starts.
    std::vector<size_t> block_starts() const {
        // Steps from block to block by the total length stored 4 bytes into each. It relies on the
        // intact capture, where every length is above zero and the steps end exactly at the file's
        // end.
        std::vector<size_t> starts;
        for (size_t at = 0; at < good_.size(); at += get32(good_, at + 4)) starts.push_back(at);
        return starts;
    }

    qlx_test::ScratchDirectory scratch_;
    Bytes good_;
};

}  // namespace

TEST_F(CaptureReader, ReadsTheLibrarysOwnCapture) {
    CaptureFile file;
    std::string error;
    ASSERT_TRUE(read_capture(good_.data(), good_.size(), file, error)) << error;
    ASSERT_EQ(2u, file.interfaces.size());
    EXPECT_EQ("qlx770:3", file.interfaces[0].name);
    EXPECT_EQ("qlx770:5", file.interfaces[1].name);
    EXPECT_EQ(qlx_console::CAPTURE_LINK_TYPE, file.interfaces[1].link_type);
    ASSERT_EQ(3u, file.packets.size());
    EXPECT_TRUE(file.packets[0].valid_header);
    EXPECT_TRUE(file.packets[0].to_probe);
    // The bytes are the message alone: the 16-byte capture header in front of it has been taken
    // off.
    EXPECT_TRUE(qlx_test::same_bytes({0xCC, 0xEC, 0xCC, 0xEC}, file.packets[0].bytes));
    EXPECT_FALSE(file.packets[1].to_probe);
    EXPECT_EQ(0x51u, file.packets[1].type);
    EXPECT_EQ(9u, file.packets[1].peer);
    EXPECT_EQ(12u, file.packets[1].length);
    EXPECT_EQ(1u, file.packets[2].interface_id);
    EXPECT_EQ(3u, file.packets[2].bytes.size());
}

// Tries every proper prefix of the file. A cut on a block boundary leaves a shorter but whole
// capture, so it must be accepted; any other cut must fail with a reason.
TEST_F(CaptureReader, EveryCutIsRefusedUnlessItFallsBetweenBlocks) {
    std::vector<size_t> starts = block_starts();
    for (size_t size = 0; size < good_.size(); ++size) {
        Bytes cut(good_.begin(), good_.begin() + size);
        std::string error;
        // Offset 0 is also a block start, but an empty file has no section header and must be
        // refused, hence the test for size above 0.
        bool between_blocks =
            size > 0 && std::find(starts.begin(), starts.end(), size) != starts.end();
        EXPECT_EQ(between_blocks, read(cut, error)) << size << " bytes: " << error;
        if (!between_blocks) {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST_F(CaptureReader, SpoiledFilesAreRefusedWithTheirReason) {
    const std::vector<size_t> starts = block_starts();
    ASSERT_EQ(6u, starts.size());  // section, interface, 2 packets, interface, packet
    // The first packet block, after the section and its interface. Just one interface is known at
    // that point.
    const size_t packet = starts[2];
    struct Case {
        const char* what;
        void (*spoil)(Bytes& bytes, size_t packet);
        const char* reason;
    };
    // Offsets within a block: 4 is the total length, 8 the byte-order magic or a packet's
    // interface number, 20 the captured length. Each value must pass the earlier checks to reach
    // its own: 0xFFFFFFF0 is a multiple of 4, so it is refused for running past the end and not
    // for its form.
    const Case cases[] = {
        {"not pcapng at all",
         [](Bytes& b, size_t) { b.assign({'Q', 'L', 'X', '7', '7', '0', '\n', 0, 0, 0, 0, 0}); },
         "not a pcapng file"},
        {"empty", [](Bytes& b, size_t) { b.clear(); }, "not a pcapng file"},
        {"unknown byte order", [](Bytes& b, size_t) { put32(b, 8, 0x11223344); },
         "unknown byte-order magic"},
        {"length not a multiple of 4",
         [](Bytes& b, size_t p) { put32(b, p + 4, get32(b, p + 4) + 2); }, "wrong block length"},
        {"length below 12", [](Bytes& b, size_t p) { put32(b, p + 4, 8); }, "wrong block length 8"},
        {"length past the end", [](Bytes& b, size_t p) { put32(b, p + 4, 0xFFFFFFF0u); },
         "truncated: the block claims 4294967280 bytes"},
        {"trailing length differs",
         [](Bytes& b, size_t p) { put32(b, p + get32(b, p + 4) - 4, 12); }, "at the end"},
        {"packet longer than its block", [](Bytes& b, size_t p) { put32(b, p + 20, 0x10000); },
         "packet of 65536 bytes"},
        {"packet of no interface", [](Bytes& b, size_t p) { put32(b, p + 8, 7); },
         "packet of interface 7, which no interface block described"},
    };
    for (const Case& c : cases) {
        Bytes spoiled = good_;
        c.spoil(spoiled, packet);
        std::string error;
        EXPECT_FALSE(read(spoiled, error)) << c.what;
        // A substring is enough, because messages about a block begin with its offset.
        EXPECT_NE(std::string::npos, error.find(c.reason)) << c.what << ": " << error;
    }
}

TEST_F(CaptureReader, AMalformedCaptureHeaderLeavesThePacketUndecoded) {
    Bytes spoiled = good_;
    const size_t packet = block_starts()[2];
    // The packet's data begins 28 bytes into the block: 8 of type and length, then 20 of fixed
    // fields. The message length lies 12 bytes into the capture header. 999 disagrees with the 4
    // bytes that follow the header, yet the block itself stays well formed, so the file is still
    // read.
    put32(spoiled, packet + 28 + 12, 999);  // the header's message length
    CaptureFile file;
    std::string error;
    ASSERT_TRUE(read_capture(spoiled.data(), spoiled.size(), file, error)) << error;
    EXPECT_FALSE(file.packets[0].valid_header);
    // 16 bytes of capture header and the 4 of the handshake.
    EXPECT_EQ(20u, file.packets[0].bytes.size()) << "the whole packet data, header included";
    EXPECT_TRUE(file.packets[1].valid_header);
}
