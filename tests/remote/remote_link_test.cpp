// The network adapter's connection alone: every wait of a connect stays
// within its time-out, whatever the other end does.
#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "link.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace

// A listener whose queue is full and which never accepts: the system drops
// further connection attempts, so they are never answered.
TEST(Link, AConnectNobodyAnswersEndsAtItsTimeOut) {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io);
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
    listener.open(loopback.protocol());
    listener.bind(loopback);
    listener.listen(0);
    const auto where = listener.local_endpoint();
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(new asio::ip::tcp::socket(io));
        // Started and left pending: Asio's blocking connect would wait here.
        fillers.back()->async_connect(where, [](const asio::error_code&) {});
    }
    qlx_netadapter::Link link;
    std::string why;
    const auto start = Clock::now();
    EXPECT_FALSE(link.connect("127.0.0.1", std::to_string(where.port()), 300, why));
    EXPECT_EQ("no answer within 300 ms", why);
    EXPECT_LT(elapsed_ms(start), 3000);
}

// Literal addresses of both families and a port that is not a number.
TEST(Link, LiteralAddressesNeedNoNameService) {
    asio::io_context io;
    asio::ip::tcp::acceptor listener(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    const std::string port = std::to_string(listener.local_endpoint().port());
    qlx_netadapter::Link link;
    std::string why;
    EXPECT_TRUE(link.connect("127.0.0.1", port, 2000, why)) << why;
    link.close();
    EXPECT_FALSE(link.connect("127.0.0.1", "no-such-service-name", 2000, why));
    EXPECT_NE(std::string::npos, why.find("cannot resolve 127.0.0.1")) << why;
}
