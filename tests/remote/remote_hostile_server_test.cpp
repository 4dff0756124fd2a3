// The network adapter against servers that mean harm, or merely lie: push
// floods, pushes for handles nobody opened, messages whose length is not
// their bytes, and the addresses and ports a client is sent to.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "client.h"
#include "config.h"
#include "link.h"
#include "remote/adapter_api.h"
#include "remote/scripted_server.h"
#include "wire.h"

using namespace remote_test;
using namespace qlx_remote;

namespace {

const uint32_t SERVER_HANDLE = 7;

// The adapter pointed at a scripted server, one handle open on it.
class HostileServer : public ::testing::Test {
protected:
    void SetUp() override { e2e::unset_environment("QLXNET_TOKEN_FILE"); }
    // The adapter may stay loaded (it pins itself on Windows): no handle of
    // a test may outlive it and reach the next test's server.
    void TearDown() override {
        if (api_ && h_) api_->close(h_);
    }

    void open_on(ScriptedServer& server) {
        e2e::set_environment("QLXNET_SERVER", server.address().c_str());
        api_.reset(new AdapterApi);
        ASSERT_NE(nullptr, api_->module);
        ASSERT_EQ(0, api_->open("qlxnet:0", "brq_io", &h_)) << api_->error();
    }

    std::string lost_during(const ScriptedServer& server, const std::string& operation) {
        return "connection to the probe server " + server.address() + " lost during " + operation +
               ": ";
    }

    std::unique_ptr<AdapterApi> api_;
    uint32_t h_ = 0;
};

// Answers OPEN with the next server handle from 7 on and CLOSE with 0;
// LOCAL_ID goes to the test's own part.
ScriptedServer::Script serving(std::function<bool(ScriptedServer&)> on_local_id) {
    auto next_handle = std::make_shared<uint32_t>(SERVER_HANDLE);
    return [=](ScriptedServer& s, uint16_t kind, const Bytes&) {
        if (kind == KIND_OPEN) return s.write(open_reply((*next_handle)++));
        if (kind == KIND_CLOSE) return s.write(close_reply());
        if (kind == KIND_LOCAL_ID) return on_local_id(s);
        return false;
    };
}

std::unique_ptr<qlx_netadapter::Client> client_of(const ScriptedServer& server) {
    qlx_netadapter::Config config;
    EXPECT_TRUE(qlx_netadapter::split_server(server.address(), config.host, config.port));
    std::unique_ptr<qlx_netadapter::Client> c(new qlx_netadapter::Client(config));
    std::string why;
    int32_t code = 0;
    EXPECT_TRUE(c->start(why, code)) << why;
    return c;
}

bool ask_local_id(qlx_netadapter::Client& c) {
    FrameWriter w(c.frame(), MAX_FRAME, KIND_LOCAL_ID);
    w.u32(SERVER_HANDLE);
    qlx_netadapter::ServerFrame reply;
    return c.exchange(w.finish(), nullptr, 0, KIND_LOCAL_ID | REPLY, "BRQ_IO_Local_Id",
                      c.config().request_timeout_ms, reply);
}

}  // namespace

const uint64_t EMPTY_FLOOD = 3000000;

// Empty messages cost the adapter their bookkeeping although they bring no
// bytes: a flood of them ends at the cap like any other.
TEST_F(HostileServer, AFloodOfEmptyMessagesIsCutOffAtTheCap) {
    ScriptedServer server(serving([](ScriptedServer& s) {
        // Well past 16 MiB at the cost of each, on either platform, and far
        // more than the socket buffers hold once the adapter stops reading.
        return s.flood(message_push(SERVER_HANDLE, 0, {}), EMPTY_FLOOD) && s.write(local_id_reply(1));
    }));
    open_on(server);
    uint32_t id = 0;
    EXPECT_EQ(-23, api_->local_id(h_, &id));
    EXPECT_EQ(lost_during(server, "BRQ_IO_Local_Id") +
                  "the server pushed more than 16 MiB that the host has not received",
              api_->error());
    EXPECT_LT(server.flooded(), EMPTY_FLOOD);
}

// A handle's probe failed once: later failure pushes, for it or for handles
// nobody opened, are dropped and counted, whatever their number.
TEST_F(HostileServer, FailurePushesKeepOnePerOpenHandle) {
    const std::string kilobyte(1024, 'x');
    const uint64_t flood = 20000;
    ScriptedServer server([&](ScriptedServer& s, uint16_t kind, const Bytes&) {
        if (kind != KIND_LOCAL_ID) return false;
        return s.write(receive_failed_push(SERVER_HANDLE, -5, "the first")) &&
               s.flood(receive_failed_push(SERVER_HANDLE, -6, kilobyte), flood) &&
               s.flood(receive_failed_push(SERVER_HANDLE + 2, -6, kilobyte), flood) &&
               s.write(local_id_reply(1));
    });
    std::unique_ptr<qlx_netadapter::Client> c = client_of(server);
    c->open_handle(SERVER_HANDLE);
    ASSERT_TRUE(ask_local_id(*c)) << c->lost_text();
    EXPECT_EQ(2 * flood, c->dropped_pushes());
    EXPECT_LT(c->queued_cost(), 1024u);
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[16];
    std::string error;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(-5, c->receive(SERVER_HANDLE, &sender, &type, buffer, sizeof buffer, &length, 0,
                                 error));
        EXPECT_EQ("the first", error);
    }
    c->forget_handle(SERVER_HANDLE);
    EXPECT_EQ(0u, c->queued_cost());
}

// The server hands out handle 8 only after it pushed for it: what came
// before is nobody's, and the new handle starts empty.
TEST_F(HostileServer, PushesForAHandleNotOpenNeverReachTheOneOpenedLater) {
    ScriptedServer server(serving([](ScriptedServer& s) {
        return s.write(message_push(SERVER_HANDLE + 1, 2, {0xde, 0xad})) &&
               s.write(receive_failed_push(SERVER_HANDLE + 1, -5, "not yours")) &&
               s.write(local_id_reply(1));
    }));
    open_on(server);
    uint32_t id = 0;
    ASSERT_EQ(0, api_->local_id(h_, &id)) << api_->error();
    uint32_t later = 0;
    ASSERT_EQ(0, api_->open("qlxnet:0", "brq_io", &later)) << api_->error();
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[16];
    EXPECT_EQ(-9, api_->receive(later, &sender, &type, buffer, sizeof buffer, &length, 0))
        << api_->error();
    EXPECT_EQ(0, api_->close(later));
}

// Pushes for two open handles, one left unread: each receive takes its own
// handle's next message, in the order they came.
TEST_F(HostileServer, EachHandleReceivesItsOwnMessagesInOrder) {
    const uint32_t other = SERVER_HANDLE + 1;
    const uint32_t many = 100000;
    ScriptedServer server([&](ScriptedServer& s, uint16_t kind, const Bytes&) {
        if (kind != KIND_LOCAL_ID) return false;
        for (uint32_t i = 0; i < 3; ++i)
            if (!s.write(message_push(SERVER_HANDLE, 4, u32_field(i))) ||
                !s.write(message_push(other, 4, u32_field(100 + i))))
                return false;
        return s.flood(message_push(SERVER_HANDLE, 4, u32_field(7)), many) &&
               s.write(message_push(other, 4, u32_field(103))) && s.write(local_id_reply(1));
    });
    std::unique_ptr<qlx_netadapter::Client> c = client_of(server);
    c->open_handle(SERVER_HANDLE);
    c->open_handle(other);
    ASSERT_TRUE(ask_local_id(*c)) << c->lost_text();
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[16];
    std::string error;
    for (uint32_t i = 0; i < 4; ++i) {
        ASSERT_EQ(0, c->receive(other, &sender, &type, buffer, sizeof buffer, &length, 0, error))
            << error;
        ASSERT_EQ(4u, length);
        EXPECT_EQ(100 + i, get_le32(buffer));
    }
    EXPECT_EQ(-9, c->receive(other, &sender, &type, buffer, sizeof buffer, &length, 0, error));
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(0, c->receive(SERVER_HANDLE, &sender, &type, buffer, sizeof buffer, &length, 0,
                                error));
        EXPECT_EQ(i, get_le32(buffer));
    }
    // Closing the unread handle gives back everything it held.
    c->forget_handle(SERVER_HANDLE);
    EXPECT_EQ(0u, c->queued_cost());
}

// A message whose frame claims more bytes than it carries fails its own
// receive, whether it waited in the queue or came while the host waited;
// the connection goes on.
TEST_F(HostileServer, AMessageThatClaimsMoreThanItHoldsFailsItsReceive) {
    const struct {
        const char* name;
        uint32_t reported;
        Bytes bytes;
        bool queued;
        std::string text;
    } rows[] = {
        {"nothing claiming 4 GiB, queued", 0xFFFFFFFFu, {}, true,
         "a message from the server reports 4294967295 bytes but holds 0; dropped"},
        {"two bytes claiming 65556, queued", 65556, {1, 2}, true,
         "a message from the server reports 65556 bytes but holds 2; dropped"},
        {"nothing claiming 4 GiB, awaited", 0xFFFFFFFFu, {}, false,
         "a message from the server reports 4294967295 bytes but holds 0; dropped"},
        {"two bytes claiming 65556, awaited", 65556, {1, 2}, false,
         "a message from the server reports 65556 bytes but holds 2; dropped"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes pushes =
            join({message_push(SERVER_HANDLE, row.reported, row.bytes),
                  message_push(SERVER_HANDLE, 1, {0xab})});
        ScriptedServer server(serving([&](ScriptedServer& s) {
            if (row.queued) return s.write(pushes) && s.write(local_id_reply(1));
            return s.write(local_id_reply(1)) && s.write(pushes);
        }));
        open_on(server);
        uint32_t id = 0;
        ASSERT_EQ(0, api_->local_id(h_, &id)) << api_->error();
        uint32_t sender = 0, type = 0, length = 77;
        uint8_t buffer[65556];
        EXPECT_EQ(-26, api_->receive(h_, &sender, &type, buffer, sizeof buffer, &length, 2000));
        EXPECT_EQ(row.text, api_->error());
        EXPECT_EQ(77u, length);
        ASSERT_EQ(0, api_->receive(h_, &sender, &type, buffer, sizeof buffer, &length, 2000))
            << api_->error();
        EXPECT_EQ(1u, length);
        EXPECT_EQ(0xab, buffer[0]);
        EXPECT_EQ(0, api_->close(h_));
        h_ = 0;
        api_.reset();
    }
}

TEST(AdapterConfig, AServerWithPortZeroIsRefused) {
    const struct {
        const char* text;
        bool accepted;
    } rows[] = {
        {"127.0.0.1:0", false}, {"127.0.0.1:00000", false}, {"[::1]:0", false},
        {"127.0.0.1:1", true},  {"127.0.0.1:65535", true},  {"127.0.0.1:65536", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        std::string host, port;
        EXPECT_EQ(row.accepted, qlx_netadapter::split_server(row.text, host, port));
    }
    qlx_netadapter::Config config;
    std::string why;
    EXPECT_FALSE(qlx_netadapter::parse_config_text("server = 127.0.0.1:0\n", config, why));
    EXPECT_EQ("qlxnet.conf line 1: bad value for server: 127.0.0.1:0", why);

    e2e::unset_environment("QLXNET_TOKEN_FILE");
    e2e::set_environment("QLXNET_SERVER", "127.0.0.1:0");
    AdapterApi api;
    ASSERT_NE(nullptr, api.module);
    uint32_t h = 0;
    EXPECT_EQ(-21, api.open("qlxnet:0", "brq_io", &h));
    EXPECT_EQ("QLXNET_SERVER=127.0.0.1:0 is not HOST:PORT with a port from 1 to 65535",
              api.error());
}

// Another local user may listen on the server's port of ::1: "localhost"
// must still reach 127.0.0.1, whatever order the resolver would list.
TEST(AdapterLink, LocalhostMeans127001) {
    asio::io_context io;
    asio::ip::tcp::acceptor v4(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const unsigned short port = v4.local_endpoint().port();
    asio::ip::tcp::acceptor v6(io);
    asio::error_code ec;
    const asio::ip::tcp::endpoint v6_where(asio::ip::address_v6::loopback(), port);
    v6.open(v6_where.protocol(), ec);
    if (!ec) v6.set_option(asio::ip::v6_only(true), ec);
    if (!ec) v6.bind(v6_where, ec);
    if (!ec) v6.listen(asio::socket_base::max_listen_connections, ec);
    v4.non_blocking(true);
    for (const char* name : {"localhost", "LocalHost"}) {
        SCOPED_TRACE(name);
        qlx_netadapter::Link link;
        std::string why;
        ASSERT_TRUE(link.connect(name, std::to_string(port), 2000, why)) << why;
        asio::ip::tcp::socket accepted(io);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        do {
            v4.accept(accepted, ec);
            if (ec) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        } while (ec && std::chrono::steady_clock::now() < end);
        EXPECT_FALSE(ec) << "the connection did not reach 127.0.0.1: " << ec.message();
    }
}
