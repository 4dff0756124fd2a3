// The network adapter driven directly: every entry point over the server to
// the simulated probe, and what each wait does when the server goes away.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <new>
#include <string>
#include <thread>

#include "protocol.h"
#include "remote/adapter_api.h"
#include "remote/remote_fixture.h"

using namespace remote_test;

namespace {

class Adapter : public RemoteTest {
protected:
    void SetUp() override {
        RemoteTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NE(nullptr, api_.module);
    }

    // Opens a probe connection and loads the default image into it.
    uint32_t open_loaded() {
        uint32_t h = 0;
        EXPECT_EQ(0, api_.open("qlxnet:0", "brq_io", &h)) << api_.error();
        EXPECT_EQ(0, api_.load_application(h, e2e::in_bin("qlxnet.bin").c_str(), 0))
            << api_.error();
        return h;
    }

    AdapterApi api_;
};

}  // namespace

TEST_F(Adapter, EntryPointsReachTheProbe) {
    const uint32_t h = open_loaded();
    void* block = &block;
    EXPECT_EQ(0, api_.get_state(h, &block));
    EXPECT_EQ(nullptr, block);
    char version[128] = "";
    EXPECT_EQ(0, api_.firmware_version(h, version));
    EXPECT_STREQ("QLX770 firmware 1.0.0.6", version);
    uint32_t id = 0;
    EXPECT_EQ(0, api_.local_id(h, &id));
    EXPECT_NE(0u, id);
    uint8_t words[40];
    uint32_t count = 0;
    EXPECT_EQ(0, api_.features(h, words, sizeof words, &count));
    EXPECT_EQ(0u, count % 4);
    // Nothing queued: -9 at once with a time-out of 0, after it with 50 ms.
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[64];
    EXPECT_EQ(-9, api_.receive(h, &sender, &type, buffer, sizeof buffer, &length, 0));
    EXPECT_EQ(-9, api_.receive(h, &sender, &type, buffer, sizeof buffer, &length, 50));
    EXPECT_EQ("no message within 50 ms", api_.error());
    EXPECT_EQ(0, api_.close(h));
}

TEST_F(Adapter, OpenAndCloseTwiceInOneLoad) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const uint32_t h = open_loaded();
        EXPECT_EQ(0, api_.close(h));
    }
}

TEST_F(Adapter, NoServerGivesAConnectFailureThatNamesIt) {
    server_->kill();
    uint32_t h = 0;
    EXPECT_NE(0, api_.open("qlxnet:0", "brq_io", &h));
    EXPECT_EQ(0u, api_.error().find("cannot connect to the probe server " + address_ + ": "))
        << api_.error();
}

TEST_F(Adapter, AReceiveWithoutLimitEndsWhenTheServerIsKilled) {
    const uint32_t h = open_loaded();
    auto waiting = std::async(std::launch::async, [&] {
        uint32_t sender = 0, type = 0, length = 0;
        uint8_t buffer[64];
        return api_.receive(h, &sender, &type, buffer, sizeof buffer, &length, -1);
    });
    EXPECT_EQ(std::future_status::timeout, waiting.wait_for(std::chrono::milliseconds(300)));
    server_->kill();
    ASSERT_EQ(std::future_status::ready, waiting.wait_for(std::chrono::seconds(20)));
    EXPECT_EQ(-23, waiting.get());
    EXPECT_EQ(0u, api_.error().find("connection to the probe server " + address_ +
                                    " lost during a receive: "))
        << api_.error();
    // Every later call says the same, without touching the network.
    uint32_t id = 0;
    EXPECT_EQ(-23, api_.local_id(h, &id));
    EXPECT_EQ(0u, api_.error().find("connection to the probe server " + address_ + " lost"));
    EXPECT_EQ(0, api_.close(h));

    // A new server: the next open connects to it.
    start_server({});
    const uint32_t again = open_loaded();
    EXPECT_EQ(0, api_.local_id(again, &id));
    EXPECT_EQ(0, api_.close(again));
}

TEST_F(Adapter, AHandleOfALostConnectionNeverReachesTheNextOne) {
    const uint32_t old = open_loaded();
    server_->kill();
    uint32_t id = 0;
    EXPECT_EQ(-23, api_.local_id(old, &id));
    const std::string loss = api_.error();
    // A restarted server's probe hands out the same numbers again.
    start_server({});
    const uint32_t fresh = open_loaded();
    EXPECT_NE(old, fresh);
    EXPECT_EQ(-23, api_.local_id(old, &id));
    EXPECT_EQ(loss, api_.error());
    EXPECT_EQ(0, api_.close(old));
    EXPECT_EQ(-20, api_.local_id(old, &id));
    // The new connection is still open.
    EXPECT_EQ(0, api_.local_id(fresh, &id)) << api_.error();
    char version[128] = {};
    EXPECT_EQ(0, api_.firmware_version(fresh, version)) << api_.error();
    EXPECT_EQ(0, api_.close(fresh));
    EXPECT_EQ(-20, api_.close(fresh));
}

TEST_F(Adapter, UnloadedAndLoadedAgainItConnectsAgain) {
    EXPECT_EQ(0, api_.close(open_loaded()));
    api_.~AdapterApi();
    new (&api_) AdapterApi();
    ASSERT_NE(nullptr, api_.module);
    EXPECT_EQ(0, api_.close(open_loaded()));
}

TEST_F(Adapter, ChannelDataComesBackByteForByte) {
    const uint32_t h = open_loaded();
    uint8_t buffer[65556];
    uint32_t sender = 99, type = 99, length = 0;
    // The client-connect handshake: the probe answers on port 1 with the
    // client id it assigned.
    const e2e::Bytes request = e2e::le32(QSIM_HANDSHAKE_REQUEST);
    uint32_t sent = 0;
    ASSERT_EQ(0, api_.send(h, 0, 0, request.data(), 4, &sent));
    ASSERT_EQ(0, api_.receive(h, &sender, &type, buffer, sizeof buffer, &length, 1000)) << api_.error();
    ASSERT_EQ(1u, type);
    ASSERT_EQ(4u, length);
    const uint32_t client_id = qlx_remote::get_le32(buffer);
    EXPECT_EQ(QSIM_CLIENT_ID_BASE, client_id & 0xFFFFFF00u);
    // Client id, the channel header (length 5, marker, three words, spare),
    // the payload padded to a word: echoed without the client id.
    e2e::Bytes message = e2e::cat({e2e::le32(client_id), e2e::le16(5), e2e::le16(0xE0FF),
                                   e2e::le32(0x11), e2e::le32(2), e2e::le32(3), e2e::le32(0),
                                   {'h', 'e', 'l', 'l', 'o', 0, 0, 0}});
    ASSERT_EQ(0, api_.send(h, 0, 0, message.data(), static_cast<uint32_t>(message.size()), &sent));
    EXPECT_EQ(message.size(), sent);
    ASSERT_EQ(0, api_.receive(h, &sender, &type, buffer, sizeof buffer, &length, 1000)) << api_.error();
    EXPECT_EQ(0u, type);
    EXPECT_TRUE(e2e::same_bytes(e2e::Bytes(message.begin() + 4, message.end()),
                                e2e::Bytes(buffer, buffer + length)));
    // A buffer too small for it gets what fits, and the length of what it got.
    ASSERT_EQ(0, api_.send(h, 0, 0, message.data(), static_cast<uint32_t>(message.size()), &sent));
    uint8_t small[8];
    ASSERT_EQ(0, api_.receive(h, &sender, &type, small, sizeof small, &length, 1000)) << api_.error();
    EXPECT_EQ(8u, length);
    EXPECT_TRUE(e2e::same_bytes(e2e::Bytes(message.begin() + 4, message.begin() + 12),
                                e2e::Bytes(small, small + 8)));
    EXPECT_EQ(0, api_.close(h));
}
