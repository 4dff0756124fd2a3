// A loopback proxy for one connection that holds what the client sends
// until a delay after the connection has passed, as a slow tunnel does
// with a handshake; what the server sends goes straight through. It runs
// on a thread of its own and stops when the object goes.
#ifndef QLX_TESTS_REMOTE_DELAYING_PROXY_H
#define QLX_TESTS_REMOTE_DELAYING_PROXY_H

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace remote_test {

class DelayingProxy {
public:
    DelayingProxy(const std::string& server_address, std::chrono::milliseconds delay);
    ~DelayingProxy();
    DelayingProxy(const DelayingProxy&) = delete;
    DelayingProxy& operator=(const DelayingProxy&) = delete;

    // "127.0.0.1:PORT" for the client to connect to.
    std::string address() const;

private:
    struct Direction {
        asio::ip::tcp::socket* from;
        asio::ip::tcp::socket* to;
        std::array<uint8_t, 4096> buffer;
        bool delayed;
    };
    void on_accept(const asio::error_code& ec);
    void pump(Direction& d);
    void forward(Direction& d, size_t n);
    void stop();

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket client_;
    asio::ip::tcp::socket server_;
    asio::steady_timer hold_;
    asio::ip::tcp::endpoint server_endpoint_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point release_at_;
    Direction up_{};
    Direction down_{};
    std::thread thread_;
};

}  // namespace remote_test

#endif
