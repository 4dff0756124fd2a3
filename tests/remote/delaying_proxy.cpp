/*
 * Relays bytes between one accepted client and one server with asio callbacks that run on a single
 * thread. The accept leads to a connect to the server, which starts one loop for each direction:
 * pump reads a chunk, forward writes all of it and calls pump again. A direction thus has one read
 * or write pending at a time, and its buffer is not refilled before it is written out. An error in
 * either loop closes both sockets, which ends the other loop too.
 */
#include "remote/delaying_proxy.h"

namespace remote_test {

using asio::ip::tcp;

DelayingProxy::DelayingProxy(const std::string& server_address, std::chrono::milliseconds delay)
    : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), client_(io_),
      server_(io_), hold_(io_), delay_(delay) {
    const size_t colon = server_address.rfind(':');
    server_endpoint_ =
        tcp::endpoint(asio::ip::make_address(server_address.substr(0, colon)),
                      static_cast<unsigned short>(std::stoi(server_address.substr(colon + 1))));
    up_.from = &client_;
    up_.to = &server_;
    up_.delayed = true;
    down_.from = &server_;
    down_.to = &client_;
    down_.delayed = false;
    // The accept is queued before the thread starts, because run() returns at once when it has no
    // work.
    acceptor_.async_accept(client_, [this](const asio::error_code& ec) { on_accept(ec); });
    thread_ = std::thread([this] { io_.run(); });
}

DelayingProxy::~DelayingProxy() {
    // Makes run() return even with operations pending. The join then keeps the sockets and buffers
    // alive until no handler can touch them.
    io_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string DelayingProxy::address() const {
    return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
}

void DelayingProxy::on_accept(const asio::error_code& ec) {
    if (ec) return;
    asio::error_code connect_ec;
    server_.connect(server_endpoint_, connect_ec);
    if (connect_ec) return stop();
    release_at_ = std::chrono::steady_clock::now() + delay_;
    pump(up_);
    pump(down_);
}

void DelayingProxy::pump(Direction& d) {
    d.from->async_read_some(asio::buffer(d.buffer), [this, &d](const asio::error_code& ec, size_t n) {
        if (ec) return stop();
        if (!d.delayed || std::chrono::steady_clock::now() >= release_at_) return forward(d, n);
        // Only up_ is delayed, so one timer is enough. With a delay of 300 ms, a chunk read at 100
        // ms waits 200 ms more, while one read at 400 ms goes straight on.
        hold_.expires_at(release_at_);
        hold_.async_wait([this, &d, n](const asio::error_code& e) {
            if (!e) forward(d, n);
        });
    });
}

void DelayingProxy::forward(Direction& d, size_t n) {
    asio::async_write(*d.to, asio::buffer(d.buffer.data(), n),
                      [this, &d](const asio::error_code& ec, size_t) {
                          if (ec) return stop();
                          pump(d);
                      });
}

void DelayingProxy::stop() {
    // Both loops may end up here, so closing a socket that is already closed must not throw.
    asio::error_code ignored;
    client_.close(ignored);
    server_.close(ignored);
}

}  // namespace remote_test
