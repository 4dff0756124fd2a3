// The capture writer against the tests' own reading of the pcapng format:
// block framing, the section header, one interface per opened service (two
// open services of one name apart, a closed one's interface taken again by
// its name, letter case aside), and per packet the capture header and the
// message bytes whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "capture/traffic_capture.h"
#include "platform/capture_file.h"
#include "support/fault_seam.h"
#include "support/pcapng_file.h"
#include "support/scratch_directory.h"
#include "support/wire_bytes.h"

using namespace QZ_VRN;
using qlx_test::Bytes;
using qlx_test::PcapngFile;
using qlx_test::read_binary;
using qlx_test::same_bytes;

namespace {

// Starts the capture, with the OS's reason in the failure when it cannot.
bool capture_started_at(const std::string& path) {
    std::string why;
    bool started = traffic_capture_start(path.c_str(), why);
    if (!started) ADD_FAILURE() << why;
    return started;
}

// The capture is one for the whole process, so TearDown stops it; a test that leaves it running
// would otherwise hand it on to the next. Tests read the file back while the capture still runs,
// so they also need the blocks to be in the file once the calls that write them have returned.
class CaptureWriter : public ::testing::Test {
protected:
    void TearDown() override { traffic_capture_stop(); }

    PcapngFile read_back() {
        PcapngFile file;
        EXPECT_TRUE(qlx_test::read_pcapng(read_binary(path_), file));
        return file;
    }

    qlx_test::ScratchDirectory scratch_;
    // Uses scratch_, so it must stay declared after it: members are set up in the order of their
    // declaration.
    std::string path_ = scratch_.file("traffic.pcapng");
};

// Fills a message so that a lost, doubled or moved byte shows. The values run 1, 14, 27 and so on
// modulo 256, and as 13 is odd they repeat after 256 bytes and no sooner.
Bytes pattern(size_t size) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    return bytes;
}

}  // namespace

TEST_F(CaptureWriter, AnEmptyCaptureIsOneSectionHeader) {
    ASSERT_TRUE(capture_started_at(path_));
    EXPECT_TRUE(traffic_capture_on.load());
    PcapngFile file = read_back();
    ASSERT_EQ(1u, file.blocks.size());
    EXPECT_EQ(0x0A0D0D0Au, file.blocks[0].type);
    ASSERT_EQ(1u, file.section_options.size());
    EXPECT_EQ(4, file.section_options[0].code);  // shb_userappl
    EXPECT_EQ("qlx4xx_varp", std::string(file.section_options[0].value.begin(),
                                         file.section_options[0].value.end()));
    // Section length "not given": all 64 bits set.
    EXPECT_EQ(0xFFFFFFFFu, qlx_test::pcapng_u32(file.blocks[0].body, 8));
    // The body starts with four bytes of byte-order magic and four of version numbers, so the
    // 64-bit length is the two words at 8 and 12.
    EXPECT_EQ(0xFFFFFFFFu, qlx_test::pcapng_u32(file.blocks[0].body, 12));
}

TEST_F(CaptureWriter, EveryMessageIsOnePacketOfItsServicesInterface) {
    ASSERT_TRUE(capture_started_at(path_));
    const Bytes handshake = {0xCC, 0xEC, 0xCC, 0xEC};
    // Five bytes are no multiple of four: with the 16 of the capture header they make 21, which
    // the packet block pads to 24, and the padding must not count as message.
    const Bytes odd = pattern(5);
    // More than 16 bits can count: a length cut to 16 bits would come out as 20.
    const Bytes largest = pattern(65556);
    CaptureInterfaceSlot service, other;
    uint64_t before = platform::wall_clock_microseconds();
    capture_sent(service, "qlx770:3", 0, 0, handshake.data(), 4);
    // The slot already has its interface from the call above, so the other spelling of the name
    // adds none.
    capture_received(0, service, "QLX770:3", 1, 0x1234, odd.data(), 5);
    // A null pointer with length 0 is an empty message, and it still makes a packet.
    capture_sent(other, "other:1", 0x51, 7, nullptr, 0);
    // No message came: nothing written.
    capture_received(-9, service, "qlx770:3", 0, 0, odd.data(), 5);
    capture_received(0, service, "qlx770:3", 0x51, 0, largest.data(), 65556);
    uint64_t after = platform::wall_clock_microseconds();

    PcapngFile file = read_back();
    std::vector<uint32_t> types;
    for (const auto& block : file.blocks) types.push_back(block.type);
    // Type 1 describes an interface and type 6 is a packet. A description is written when a slot
    // has its first packet, so the second one stands in the middle, right before the packet that
    // needs it. The failed receive leaves no block.
    EXPECT_EQ((std::vector<uint32_t>{0x0A0D0D0A, 1, 6, 6, 1, 6, 6}), types);

    ASSERT_EQ(2u, file.interfaces.size());
    EXPECT_EQ("qlx770:3", file.interfaces[0].name);
    EXPECT_EQ("other:1", file.interfaces[1].name);
    for (const auto& interface : file.interfaces) {
        EXPECT_EQ(147, interface.link_type);
        EXPECT_EQ(0u, interface.snap_length);
        ASSERT_EQ(2u, interface.options.size());
        EXPECT_EQ(9, interface.options[1].code);  // if_tsresol: microseconds
        EXPECT_EQ(Bytes{6}, interface.options[1].value);
    }

    struct Expected {
        uint32_t interface_id;
        uint8_t direction;
        uint32_t flags;
        uint32_t type;
        uint32_t peer;
        const Bytes& message;
    };
    const Bytes none;
    // Sent messages have direction 0 and flags 2, outbound in pcapng; received ones have direction
    // 1 and flags 1, inbound.
    const Expected expected[] = {
        {0, 0, 2, 0, 0, handshake},
        {0, 1, 1, 1, 0x1234, odd},
        {1, 0, 2, 0x51, 7, none},
        {0, 1, 1, 0x51, 0, largest},
    };
    ASSERT_EQ(4u, file.packets.size());
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE("packet " + std::to_string(i));
        const qlx_test::PcapngPacket& packet = file.packets[i];
        EXPECT_EQ(expected[i].interface_id, packet.interface_id);
        EXPECT_EQ(16, packet.header_length);
        EXPECT_EQ(1, packet.version);
        EXPECT_EQ(expected[i].direction, packet.direction);
        EXPECT_EQ(expected[i].flags, packet.flags);
        EXPECT_EQ(expected[i].type, packet.type);
        EXPECT_EQ(expected[i].peer, packet.peer);
        EXPECT_EQ(expected[i].message.size(), packet.length);
        EXPECT_TRUE(same_bytes(expected[i].message, packet.message));
        EXPECT_GE(packet.timestamp, before);
        EXPECT_LE(packet.timestamp, after);
    }
}

TEST_F(CaptureWriter, AServiceNameIsCutToTheInterfaceNameLimit) {
    ASSERT_TRUE(capture_started_at(path_));
    const std::string long_name(300, 'n');
    const Bytes word = {1, 2, 3, 4};
    CaptureInterfaceSlot service;
    capture_sent(service, long_name, 5, 0, word.data(), 4);
    capture_sent(service, long_name, 5, 0, word.data(), 4);
    PcapngFile file = read_back();
    ASSERT_EQ(1u, file.interfaces.size());
    EXPECT_EQ(std::string(CAPTURE_NAME_MAX, 'n'), file.interfaces[0].name);
    EXPECT_EQ(2u, file.packets.size());
}

TEST_F(CaptureWriter, AFileThatCannotBeCreatedLeavesCaptureOff) {
    {
        // This failure is injected at the next open of a file; the one further down comes from the
        // OS, as the directory is not there.
        qlx_test::FailOsCall fail(platform::OsCall::open_file, 1);
        std::string started_why;
        bool started = traffic_capture_start(path_.c_str(), started_why);
        EXPECT_FALSE(started);
        EXPECT_NE(std::string::npos, started_why.find(path_)) << started_why;
    }
    EXPECT_FALSE(traffic_capture_on.load());
    const Bytes word = {1, 2, 3, 4};
    CaptureInterfaceSlot service;
    capture_sent(service, "qlx770:3", 0, 0, word.data(), 4);  // goes nowhere, harms nothing
    EXPECT_FALSE(std::filesystem::exists(path_));

    std::string missing_directory_why;
    bool missing_directory =
        traffic_capture_start(scratch_.file("no/such/dir/x.pcapng").c_str(), missing_directory_why);
    EXPECT_FALSE(missing_directory);
    EXPECT_FALSE(traffic_capture_on.load());
}

TEST_F(CaptureWriter, StartingAgainEmptiesTheFile) {
    ASSERT_TRUE(capture_started_at(path_));
    const Bytes word = {1, 2, 3, 4};
    CaptureInterfaceSlot service;
    capture_sent(service, "qlx770:3", 0, 0, word.data(), 4);
    traffic_capture_stop();
    capture_sent(service, "qlx770:3", 0, 0, word.data(), 4);  // stopped: not written
    EXPECT_EQ(1u, read_back().packets.size());
    ASSERT_TRUE(capture_started_at(path_));
    // The one block is the new section header: the packet and the interface of the first run are
    // gone.
    EXPECT_EQ(1u, read_back().blocks.size());
}

// Two services open at once may share a name (two spellings of one probe):
// each has its own interface, the second named with a mark. One that closes
// gives its interface back to the next service of its name.
TEST_F(CaptureWriter, EveryOpenServiceHasItsOwnInterfaceEvenWithOneName) {
    ASSERT_TRUE(capture_started_at(path_));
    const Bytes word = {1, 2, 3, 4};
    const std::string long_name(300, 'n');
    CaptureInterfaceSlot first, second, third, long_first, long_second, after_close;
    capture_sent(first, "qlx770:0", 0, 0, word.data(), 4);
    capture_sent(second, "qlx770:0", 0, 0, word.data(), 4);
    capture_sent(first, "qlx770:0", 0, 0, word.data(), 4);
    capture_sent(long_first, long_name, 0, 0, word.data(), 4);
    capture_sent(long_second, long_name, 0, 0, word.data(), 4);
    // With first closed, interface 0 is free while 1 is still held by second. after_close gets 0
    // in spite of the capitals; third then finds 0 and 1 both in use and gets a new interface,
    // number 4, marked #3.
    capture_service_closed(first);
    capture_sent(after_close, "QLX770:0", 0, 0, word.data(), 4);  // takes the one given back
    capture_sent(third, "qlx770:0", 0, 0, word.data(), 4);
    capture_service_closed(third);
    capture_service_closed(second);
    capture_service_closed(after_close);

    PcapngFile file = read_back();
    std::vector<std::string> names;
    for (const auto& interface : file.interfaces) names.push_back(interface.name);
    // The mark counts toward the name limit: the second long name loses its last two characters to
    // make room for #2.
    EXPECT_EQ((std::vector<std::string>{"qlx770:0", "qlx770:0#2", std::string(CAPTURE_NAME_MAX, 'n'),
                                        std::string(CAPTURE_NAME_MAX - 2, 'n') + "#2",
                                        "qlx770:0#3"}),
              names);
    std::vector<uint32_t> ids;
    for (const auto& packet : file.packets) ids.push_back(packet.interface_id);
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 0, 2, 3, 0, 4}), ids);
}

// A slot given by an earlier capture file means nothing in the next one.
TEST_F(CaptureWriter, ASlotOfAnEarlierFileIsGivenAnewAfterARestart) {
    ASSERT_TRUE(capture_started_at(path_));
    const Bytes word = {1, 2, 3, 4};
    CaptureInterfaceSlot other, service;
    capture_sent(other, "other:1", 0, 0, word.data(), 4);
    capture_sent(service, "qlx770:3", 0, 0, word.data(), 4);
    // Started again with no stop in between. In the first file service had interface 1; in the new
    // one it must get 0, as the first to send there.
    ASSERT_TRUE(capture_started_at(path_));
    capture_sent(service, "qlx770:3", 0, 0, word.data(), 4);
    capture_service_closed(other);  // stale: frees nothing of the new file
    CaptureInterfaceSlot again;
    // If closing other had freed number 0 by its old slot, this service would take that interface
    // over by its name and no second one would appear.
    capture_sent(again, "qlx770:3", 0, 0, word.data(), 4);
    PcapngFile file = read_back();
    ASSERT_EQ(2u, file.interfaces.size());
    EXPECT_EQ("qlx770:3", file.interfaces[0].name);
    EXPECT_EQ("qlx770:3#2", file.interfaces[1].name);
}
