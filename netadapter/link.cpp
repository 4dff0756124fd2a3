#include "link.h"

#include <array>
#include <chrono>

namespace qlxnet {

namespace {

// The OS's text with its code: Windows gives texts only for some codes.
std::string reason(const asio::error_code& ec) {
    if (ec == asio::error::eof) return "the server closed the connection";
    return ec.message() + " (" + std::to_string(ec.value()) + ")";
}

}  // namespace

Link::Link() : socket_(io_) {}

Link::~Link() { close(); }

void Link::close() {
    asio::error_code ignored;
    if (socket_.is_open()) {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
}

void Link::abort() {
    asio::error_code ignored;
    if (!socket_.is_open()) return;
    socket_.set_option(asio::socket_base::linger(true, 0), ignored);
    socket_.close(ignored);
}

void Link::run_to_completion(int timeout_ms, const bool& done) {
    io_.restart();
    if (timeout_ms < 0) {
        io_.run();
    } else {
        io_.run_for(std::chrono::milliseconds(timeout_ms));
    }
    if (done) return;
    // Cancelled, the operation still completes (aborted, or done after all
    // when it finished first); its handler runs before this returns.
    asio::error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
}

asio::error_code Link::connect_one(const asio::ip::tcp::endpoint& to,
                                   std::chrono::steady_clock::time_point deadline) {
    asio::error_code ec;
    socket_.open(to.protocol(), ec);
    if (!ec) socket_.non_blocking(true, ec);
    if (!ec) socket_.connect(to, ec);
    if (ec != asio::error::would_block && ec != asio::error::in_progress) return ec;
    bool done = false;
    socket_.async_wait(asio::ip::tcp::socket::wait_write, [&](const asio::error_code& e) {
        ec = e;
        done = true;
    });
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    run_to_completion(left > 0 ? static_cast<int>(left) : 0, done);
    if (ec == asio::error::operation_aborted) return asio::error::timed_out;
    if (ec) return ec;
    // Writable: connected, or refused; the socket's own error tells.
    asio::detail::socket_option::integer<SOL_SOCKET, SO_ERROR> error;
    socket_.get_option(error, ec);
    if (!ec && error.value()) ec = asio::error_code(error.value(), asio::error::get_system_category());
    return ec;
}

bool Link::connect(const std::string& host, const std::string& port, int timeout_ms,
                   std::string& why) {
    close();
    asio::ip::tcp::resolver resolver(io_);
    bool done = false;
    asio::error_code ec;
    asio::ip::tcp::resolver::results_type found;
    resolver.async_resolve(host, port, [&](const asio::error_code& e,
                                           asio::ip::tcp::resolver::results_type r) {
        ec = e;
        found = std::move(r);
        done = true;
    });
    io_.restart();
    io_.run_for(std::chrono::milliseconds(timeout_ms));
    if (!done) {
        resolver.cancel();
        io_.restart();
        io_.run();
        why = "cannot resolve " + host + " within " + std::to_string(timeout_ms) + " ms";
        return false;
    }
    if (ec) {
        why = "cannot resolve " + host + ": " + reason(ec);
        return false;
    }
    // Each address in turn: a non-blocking connect, then a wait until the
    // socket is writable, both bounded by what is left of the time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (const auto& entry : found) {
        close();
        ec = connect_one(entry.endpoint(), deadline);
        if (!ec) break;
    }
    if (ec) {
        why = ec == asio::error::timed_out ? "no answer within " + std::to_string(timeout_ms) + " ms"
                                           : reason(ec);
        close();
        return false;
    }
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    socket_.non_blocking(true, ignored);
    return true;
}

bool Link::write(const uint8_t* first, size_t first_size, const void* second, size_t second_size,
                 int timeout_ms, std::string& why) {
    std::array<asio::const_buffer, 2> pieces{asio::buffer(first, first_size),
                                              asio::buffer(second, second_size)};
    // Most frames fit the socket's send buffer: try at once, wait only for
    // what is left.
    asio::error_code ec;
    size_t written = socket_.write_some(pieces, ec);
    if (ec && ec != asio::error::would_block) {
        why = reason(ec);
        return false;
    }
    if (ec) written = 0;
    if (written == first_size + second_size) return true;
    asio::const_buffer rest_first, rest_second;
    if (written < first_size) {
        rest_first = asio::buffer(first + written, first_size - written);
        rest_second = asio::buffer(second, second_size);
    } else {
        rest_second = asio::buffer(static_cast<const uint8_t*>(second) + (written - first_size),
                                   second_size - (written - first_size));
    }
    std::array<asio::const_buffer, 2> rest{rest_first, rest_second};
    bool done = false;
    asio::async_write(socket_, rest, [&](const asio::error_code& e, size_t) {
        ec = e;
        done = true;
    });
    run_to_completion(timeout_ms, done);
    if (ec == asio::error::operation_aborted) {
        why = "the server took no data for " + std::to_string(timeout_ms) + " ms";
        return false;
    }
    if (ec) {
        why = reason(ec);
        return false;
    }
    return true;
}

Link::Read Link::read_some(uint8_t* into, size_t room, size_t& got, int timeout_ms,
                           std::string& why) {
    asio::error_code ec;
    got = socket_.read_some(asio::buffer(into, room), ec);
    if (!ec) return Read::data;
    if (ec != asio::error::would_block) {
        why = reason(ec);
        return Read::failed;
    }
    if (timeout_ms == 0) return Read::timeout;
    bool done = false;
    socket_.async_read_some(asio::buffer(into, room), [&](const asio::error_code& e, size_t n) {
        ec = e;
        got = n;
        done = true;
    });
    run_to_completion(timeout_ms, done);
    if (ec == asio::error::operation_aborted) return Read::timeout;
    if (ec) {
        why = reason(ec);
        return Read::failed;
    }
    return Read::data;
}

}  // namespace qlxnet
