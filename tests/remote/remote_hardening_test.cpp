// The probe server against what a slow link or a hostile peer does: a
// handshake slower than the keep-alive period, control bytes in a location,
// a peer that has proven nothing asking who holds the probe, an upload that
// fails or is cut by a killed server.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "remote/delaying_proxy.h"
#include "remote/raw_client.h"
#include "remote/remote_fixture.h"

using namespace remote_test;
using namespace qlx_remote;

namespace {

const std::filesystem::perms OWNER_ONLY =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

class Hardening : public RemoteTest {
protected:
    std::string token_file() {
        const std::string path = scratch_.file("token");
        qlx_test::write_binary(path, "0123456789abcdef0123456789abcdef\n");
        std::filesystem::permissions(path, OWNER_ONLY);
        return path;
    }
    // OPEN of the simulated probe; its handle.
    uint32_t open_probe(RawClient& c, const std::string& location = "qlxnet:0") {
        EXPECT_TRUE(c.send(frame(KIND_OPEN, join({text_field(location), text_field("brq_io")}))));
        Frame f;
        EXPECT_TRUE(c.read(f));
        EXPECT_EQ(KIND_OPEN | REPLY, f.kind);
        if (f.payload.size() < 8 || get_le32(f.payload.data()) != 0) {
            ADD_FAILURE() << "OPEN failed";
            return 0;
        }
        return get_le32(f.payload.data() + 4);
    }
    Bytes load_request(uint32_t handle, uint32_t size, const std::string& name) {
        return frame(KIND_LOAD, join({u32_field(handle), u32_field(0), u32_field(size), text_field(name)}));
    }
    Bytes image_data(uint32_t offset, const Bytes& bytes) {
        return frame(KIND_IMAGE_DATA, join({u32_field(offset), bytes}));
    }
    // The error text of a LOAD reply, after checking it failed.
    std::string load_error(RawClient& c) {
        Frame f;
        if (!c.read(f) || f.kind != (KIND_LOAD | REPLY) || f.payload.size() < 6) return "(no reply)";
        EXPECT_NE(0u, get_le32(f.payload.data()));
        const size_t n = get_le16(f.payload.data() + 4);
        if (f.payload.size() < 6 + n) return "(cut reply)";
        return std::string(f.payload.begin() + 6, f.payload.begin() + 6 + static_cast<long>(n));
    }
    // The private directories in this test's temporary directory.
    std::vector<std::string> upload_directories() {
        std::vector<std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(scratch_.path()))
            if (e.path().filename().string().rfind("qlx_probe_server.", 0) == 0)
                found.push_back(e.path().filename().string());
        return found;
    }
};

}  // namespace

TEST_F(Hardening, KeepAlivesFlowAfterAHandshakeSlowerThanTheirPeriod) {
    // The client's HELLO reaches the server 2.5 s after the connection, past
    // the first keep-alive period.
    DelayingProxy proxy(address_, std::chrono::milliseconds(2500));
    RawClient c;
    ASSERT_TRUE(c.connect(proxy.address()));
    ASSERT_TRUE(c.handshake()) << server_->log();
    // The period after WELCOME was not quiet, so the first keep-alive may
    // come a period later: two periods and some slack each.
    for (int i = 0; i < 2; ++i) {
        Frame f;
        ASSERT_TRUE(c.read(f, 6000)) << "no keep-alive on a quiet line\n" << server_->log();
        EXPECT_EQ(KIND_KEEPALIVE, f.kind);
    }
}

TEST_F(Hardening, ControlBytesOfALocationCannotForgeLogLines) {
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    const std::string forged = "2026-12-24 10:00:00.000 qlx_probe_server: client 192.0.2.1 forged";
    ASSERT_NE(0u, open_probe(c, std::string("qlxnet:0\r\n") + forged + "\x1b[2J"));
    ASSERT_TRUE(server_->wait_for_log("forged")) << server_->log();
    const std::string log = server_->log();
    EXPECT_EQ(std::string::npos, log.find("\n" + forged)) << log;
    EXPECT_NE(std::string::npos, log.find("(qlxnet:0\\x0d\\x0a" + forged + "\\x1b[2J)")) << log;
}

TEST_F(Hardening, WithATokenABusyRefusalNamesNoOne) {
    start_server({"--token-file", token_file()});
    ASSERT_NE(0, server_->port()) << server_->log();
    RawClient holder;
    ASSERT_TRUE(holder.connect(address_));
    ASSERT_TRUE(holder.send(frame(KIND_HELLO, hello_payload())));
    Frame f;
    ASSERT_TRUE(holder.read(f));
    ASSERT_EQ(KIND_WELCOME, f.kind);
    RawClient second;
    ASSERT_TRUE(second.connect(address_));
    ASSERT_TRUE(second.read(f));
    ASSERT_EQ(KIND_REFUSED, f.kind);
    EXPECT_EQ(static_cast<uint32_t>(REFUSED_BUSY), get_le32(f.payload.data()));
    EXPECT_EQ("busy", RawClient::refusal_text(f));
    // The server's own log still says who holds it.
    EXPECT_TRUE(server_->wait_for_log("refused: probe in use by 127.0.0.1:")) << server_->log();
}

TEST_F(Hardening, ALoadErrorKeepsTheServersPathsInItsLog) {
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    const uint32_t h = open_probe(c);
    // Not an image: the simulated probe's adapter names the file it read.
    ASSERT_TRUE(c.send(load_request(h, 16, "firmware.bin")));
    ASSERT_TRUE(c.send(image_data(0, Bytes(16, 0xee))));
    const std::string error = load_error(c);
    EXPECT_EQ(std::string::npos, error.find("qlx_probe_server.")) << error;
    EXPECT_EQ(std::string::npos, error.find(scratch_.path())) << error;
    EXPECT_NE(std::string::npos, error.find("firmware.bin")) << error;
    EXPECT_TRUE(server_->wait_for_log("qlx_probe_server.")) << server_->log();
}

TEST_F(Hardening, AnImageTheServerCannotStoreNamesNoServerPath) {
    // A temporary directory that does not exist: the upload cannot be stored.
    const std::string missing = scratch_.file("no_such_directory");
    qlx_test::set_temporary_directory(missing);
    start_server({});
    ASSERT_NE(0, server_->port()) << server_->log();
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    const uint32_t h = open_probe(c);
    ASSERT_TRUE(c.send(load_request(h, 16, "firmware.bin")));
    ASSERT_TRUE(c.send(image_data(0, Bytes(16, 0xee))));
    EXPECT_EQ("the server could not store the image (its log says why)", load_error(c));
    EXPECT_TRUE(server_->wait_for_log("no_such_directory")) << server_->log();
}

TEST_F(Hardening, AnUploadCutByAKilledServerIsRemovedAtTheNextStart) {
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    const uint32_t h = open_probe(c);
    ASSERT_TRUE(c.send(load_request(h, 4096, "firmware.bin")));
    ASSERT_TRUE(c.send(image_data(0, Bytes(1024, 0x11))));
    // The partial image is on disk once the server has taken those bytes.
    std::vector<std::string> cut;
    for (int i = 0; i < 500 && cut.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cut = upload_directories();
    }
    ASSERT_EQ(1u, cut.size()) << server_->log();
    server_->kill();
    ASSERT_EQ(cut, upload_directories());
    // A directory named for a process that still runs (this test) stays.
    const std::string live = "qlx_probe_server." + std::to_string(own_process_id()) + ".live";
    std::filesystem::create_directory(scratch_.file(live));

    start_server({});
    ASSERT_NE(0, server_->port()) << server_->log();
    EXPECT_EQ(std::vector<std::string>{live}, upload_directories()) << server_->log();
    EXPECT_TRUE(server_->wait_for_log("removed 1 upload directory left by servers that ended"))
        << server_->log();
}
