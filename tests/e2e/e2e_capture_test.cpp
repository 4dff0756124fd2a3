// Traffic capture through the shipped library and the simulated probe: the
// pcapng file holds, packet for packet, exactly what the probe recorded
// crossing the adapter, in both directions. Each test is its own process
// (capture is decided once, at the first service opening).
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/pcapng_file.h"

using namespace e2e;
using qlx_test::PcapngFile;
using qlx_test::PcapngPacket;

namespace {

class Capture : public E2eTest {
protected:
    std::string capture_path() const { return scratch_.file("traffic.pcapng"); }

    PcapngFile read_capture() {
        PcapngFile file;
        EXPECT_TRUE(qlx_test::read_pcapng(qlx_test::read_binary(capture_path()), file));
        return file;
    }

    void run_session() { run_every_kind_of_message(sim_); }

    // A capture the library refuses leaves the sessions as they were: the
    // whole session runs, and a later connect of another device succeeds.
    // What the library printed meanwhile.
    std::string printed_by_a_refused_capture() {
        StdoutCapture output;
        run_session();
        EmuConnection other = EMU_connect(5);
        EXPECT_EQ(0, other.id);
        EMU_disconnect(&other);
        return output.text();
    }

    Sim sim_;
};

::testing::AssertionResult same_message(const Bytes& recorded, const qsim_message_info& info,
                                        const PcapngPacket& packet) {
    if (packet.type != info.type)
        return ::testing::AssertionFailure() << "type " << packet.type << " vs " << info.type;
    if (packet.peer != info.peer)
        return ::testing::AssertionFailure() << "peer " << packet.peer << " vs " << info.peer;
    if (packet.length != recorded.size())
        return ::testing::AssertionFailure() << "length " << packet.length;
    return same_bytes(recorded, packet.message);
}

}  // namespace

TEST_F(Capture, EveryMessageOfASessionIsCapturedAsTheProbeSawIt) {
    set_environment("BRQ_CAPTURE", capture_path().c_str());
    run_session();

    PcapngFile file = read_capture();
    ASSERT_EQ(1u, file.interfaces.size());
    EXPECT_EQ("qlx770:3", file.interfaces[0].name);
    EXPECT_EQ(147, file.interfaces[0].link_type);
    EXPECT_EQ(0x0A0D0D0Au, file.blocks[0].type);
    EXPECT_EQ(1u, file.blocks[1].type) << "the interface comes before its first packet";

    std::vector<const PcapngPacket*> sent, received;
    for (const PcapngPacket& packet : file.packets) {
        EXPECT_EQ(0u, packet.interface_id);
        EXPECT_EQ(16, packet.header_length);
        (packet.direction == 0 ? sent : received).push_back(&packet);
        EXPECT_EQ(packet.direction == 0 ? 2u : 1u, packet.flags);
    }
    ASSERT_EQ(sim_.sent_count(), sent.size());
    ASSERT_EQ(sim_.received_count(), received.size());
    ASSERT_GE(sent.size(), 7u);
    for (uint32_t i = 0; i < sent.size(); ++i) {
        qsim_message_info info;
        Bytes bytes = sim_.sent(i, &info);
        EXPECT_TRUE(same_message(bytes, info, *sent[i])) << "sent message " << i;
    }
    for (uint32_t i = 0; i < received.size(); ++i) {
        qsim_message_info info;
        Bytes bytes = sim_.received(i, &info);
        // A receive on a client handle names no sender of its own.
        info.peer = received[i]->peer;
        EXPECT_TRUE(same_message(bytes, info, *received[i])) << "received message " << i;
    }

    // The handshake opens the capture: the request, then the client id.
    ASSERT_GE(file.packets.size(), 2u);
    EXPECT_TRUE(same_bytes(le32(0xECCCECCC), file.packets[0].message));
    EXPECT_EQ(0u, file.packets[0].type);
    EXPECT_EQ(1u, file.packets[1].direction);
    EXPECT_EQ(1u, file.packets[1].type);
    EXPECT_TRUE(same_bytes(le32(0x00C1D000), file.packets[1].message));
    for (size_t i = 1; i < file.packets.size(); ++i)
        EXPECT_LE(file.packets[i - 1].timestamp, file.packets[i].timestamp);
}

TEST_F(Capture, EachServiceHasAnInterfaceOfItsOwn) {
    set_environment("BRQ_CAPTURE", capture_path().c_str());
    EmuConnection first = EMU_connect(3);
    EmuConnection second = EMU_connect(5);
    EmuConnection again = EMU_connect_named("\\\\.\\QLX7703", "qlx770.out");
    ASSERT_EQ(0, first.id);
    ASSERT_EQ(0, second.id);
    ASSERT_EQ(0, again.id);
    EXPECT_EQ(1, vexa_flow_control(second.handle, 0, 0));
    EXPECT_EQ(1, vexa_flow_control(first.handle, 0, 0));
    EMU_disconnect(&again);
    EMU_disconnect(&second);
    EMU_disconnect(&first);

    PcapngFile file = read_capture();
    ASSERT_EQ(2u, file.interfaces.size());
    EXPECT_EQ("qlx770:3", file.interfaces[0].name);
    EXPECT_EQ("qlx770:5", file.interfaces[1].name);
    ASSERT_GE(file.packets.size(), 2u);
    const PcapngPacket& last = file.packets.back();
    const PcapngPacket& before_last = file.packets[file.packets.size() - 2];
    EXPECT_EQ(0u, last.interface_id);
    EXPECT_EQ(1u, before_last.interface_id);
}

// Two spellings of one probe's name that the connection table keeps apart
// open two services with one service name: each has its own interface, and
// one opened after both closed takes the first one's again.
TEST_F(Capture, TwoServicesOfOneNameHaveAnInterfaceEach) {
    set_environment("BRQ_CAPTURE", capture_path().c_str());
    EmuConnection upper = EMU_connect_named("\\\\.\\QLX7700", "qlx770.out");
    EmuConnection lower = EMU_connect_named("//./qlx7700", "qlx770.out");
    ASSERT_EQ(0, upper.id);
    ASSERT_EQ(0, lower.id);
    ASSERT_NE(upper.handle, lower.handle);
    EXPECT_EQ(1, vexa_flow_control(lower.handle, 0, 0));
    EXPECT_EQ(1, vexa_flow_control(upper.handle, 0, 0));
    EMU_disconnect(&lower);
    EMU_disconnect(&upper);
    EmuConnection again = EMU_connect_named("//./QLX7700", "qlx770.out");
    ASSERT_EQ(0, again.id);
    EXPECT_EQ(1, vexa_flow_control(again.handle, 0, 0));
    EMU_disconnect(&again);

    PcapngFile file = read_capture();
    ASSERT_EQ(2u, file.interfaces.size());
    EXPECT_EQ("qlx770:0", file.interfaces[0].name);
    EXPECT_EQ("qlx770:0#2", file.interfaces[1].name);
    // Each handshake opens its service's traffic; the two flow-control
    // messages come just before the third, each on its own service.
    std::vector<uint32_t> handshakes;
    std::vector<size_t> at;
    for (size_t i = 0; i < file.packets.size(); ++i) {
        const PcapngPacket& packet = file.packets[i];
        if (packet.direction != 0 || !same_bytes(le32(0xECCCECCC), packet.message)) continue;
        handshakes.push_back(packet.interface_id);
        at.push_back(i);
    }
    ASSERT_EQ((std::vector<uint32_t>{0, 1, 0}), handshakes);
    ASSERT_GE(at[2], 2u);
    EXPECT_EQ(0u, file.packets[at[2] - 1].interface_id);
    EXPECT_EQ(1u, file.packets[at[2] - 2].interface_id);
    EXPECT_EQ(0u, file.packets.back().interface_id);
}

TEST_F(Capture, OffUnlessAskedForAndThenNoFileIsMade) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value) set_environment("BRQ_CAPTURE", value);
        run_session();
    }
    // Only the log's directory: no capture file anywhere in the scratch tree.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch_.path()))
        EXPECT_EQ(std::string::npos, entry.path().string().find(".pcapng")) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(capture_path()));
}

TEST_F(Capture, AFileThatCannotBeCreatedIsReportedOnceAndChangesNothingElse) {
    const std::string path = scratch_.file("missing") + separator() + "traffic.pcapng";
    set_environment("BRQ_CAPTURE", path.c_str());
    const std::string printed = printed_by_a_refused_capture();
    const std::string report = "E_RPCENV_CONF(-8) Failed to read configuration variables: "
                               "BRQ_CAPTURE: cannot create file " + path + ": ";
    size_t at = printed.find(report);
    ASSERT_NE(std::string::npos, at) << printed;
    EXPECT_EQ(std::string::npos, printed.find(report, at + 1)) << "reported once: " << printed;
    EXPECT_NE(std::string::npos, printed.find("; traffic is not captured\n", at)) << printed;
    EXPECT_FALSE(std::filesystem::exists(path));

    bool logged = false;
    for (const std::string& line : log_texts("qlx770", 3))
        if (line.find(report) != std::string::npos) logged = true;
    EXPECT_TRUE(logged) << "the report is in the error log too";
}

namespace {

// The session runs on, and the refusal is printed once, a line of its own,
// and logged.
void expect_reported_once(const std::string& printed, const std::string& report,
                          const std::vector<std::string>& logged) {
    size_t at = printed.find(report + "\n");
    ASSERT_NE(std::string::npos, at) << printed;
    EXPECT_EQ(std::string::npos, printed.find(report, at + 1)) << "reported once: " << printed;
    bool in_log = false;
    for (const std::string& line : logged)
        if (line.find(report) != std::string::npos) in_log = true;
    EXPECT_TRUE(in_log) << "the report is in the error log too";
}

}  // namespace

TEST_F(Capture, ANameThatIsNotARegularFileIsReportedOnceAndChangesNothingElse) {
    const std::string device = qlx_test::null_device();
    set_environment("BRQ_CAPTURE", device.c_str());
    const std::string printed = printed_by_a_refused_capture();
    expect_reported_once(printed,
                         "E_RPCENV_CONF(-8) Failed to read configuration variables: "
                         "BRQ_CAPTURE: cannot create file " + device +
                             ": not a regular file; traffic is not captured",
                         log_texts("qlx770", 3));
}

// Another process writes the file: it is neither emptied nor written, and
// the refusal is reported once.
TEST_F(Capture, AFileAnotherWriterHoldsIsReportedOnceAndLeftAsItWas) {
    const std::string path = capture_path();
    qlx_test::write_binary(path, "the other writer's bytes");
    intptr_t held = qlx_test::hold_for_writing(path);
    ASSERT_NE(-1, held);
    set_environment("BRQ_CAPTURE", path.c_str());
    const std::string printed = printed_by_a_refused_capture();
    qlx_test::release_held(held);
    expect_reported_once(printed,
                         "E_RPCENV_CONF(-8) Failed to read configuration variables: "
                         "BRQ_CAPTURE: cannot create file " + path +
                             ": in use by another process; traffic is not captured",
                         log_texts("qlx770", 3));
    EXPECT_EQ("the other writer's bytes", qlx_test::read_binary(path));
}
