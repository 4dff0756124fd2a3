#include "link.h"

#include <array>
#include <chrono>
#include <cctype>
#include <cstdlib>

namespace qlx_netadapter {

namespace {

// The OS's text with its code: Windows gives texts only for some codes.
std::string reason(const asio::error_code& ec) {
    if (ec == asio::error::eof) return "the server closed the connection";
    return ec.message() + " (" + std::to_string(ec.value()) + ")";
}

// "localhost" is 127.0.0.1, never whatever the resolver lists first: the
// server listens there by default, and another local user could listen on
// the same port of ::1 (or 127.0.0.2) and be taken for it.
std::string loopback_for(const std::string& host) {
    std::string lower = host;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "localhost" || lower == "localhost.") return "127.0.0.1";
    return host;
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
    // Asio's blocking connect waits for the OS without limit: the
    // asynchronous one is bounded by the deadline like every other wait.
    asio::error_code ec;
    bool done = false;
    socket_.async_connect(to, [&](const asio::error_code& e) {
        ec = e;
        done = true;
    });
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    run_to_completion(left > 0 ? static_cast<int>(left) : 0, done);
    if (ec == asio::error::operation_aborted) return asio::error::timed_out;
    return ec;
}

bool Link::resolve(const std::string& host, const std::string& port, int timeout_ms,
                   std::vector<asio::ip::tcp::endpoint>& found, std::string& why) {
    // A literal address needs no name service at all, so nothing can make
    // it overrun the time-out.
    asio::error_code ec;
    const asio::ip::address literal = asio::ip::make_address(loopback_for(host), ec);
    if (!ec) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(port.c_str(), &end, 10);
        if (!port.empty() && *end == '\0' && number <= 65535) {
            found.assign(1, asio::ip::tcp::endpoint(literal, static_cast<uint16_t>(number)));
            return true;
        }
    }
    // A name goes to the system's resolver, which Asio runs on a thread of
    // its own; a look-up cannot be called off once it has started, so one
    // that hangs past the time-out still holds this call until it ends.
    asio::ip::tcp::resolver resolver(io_);
    bool done = false;
    asio::ip::tcp::resolver::results_type results;
    resolver.async_resolve(host, port, [&](const asio::error_code& e,
                                           asio::ip::tcp::resolver::results_type r) {
        ec = e;
        results = std::move(r);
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
    for (const auto& entry : results) found.push_back(entry.endpoint());
    return true;
}

bool Link::connect(const std::string& host, const std::string& port, int timeout_ms,
                   std::string& why) {
    close();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::vector<asio::ip::tcp::endpoint> found;
    if (!resolve(host, port, timeout_ms, found, why)) return false;
    // Each address in turn, all within what is left of the time-out.
    asio::error_code ec = asio::error::host_not_found;
    for (const auto& endpoint : found) {
        close();
        ec = connect_one(endpoint, deadline);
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

namespace {

// Waits until the socket can be read (or written) for at most timeout_ms
// (-1: no limit); false on time-out or failure (ec says which). Asio's own
// poll / select wrapper: a wait here costs one system call, where running
// the context for it costs several.
bool wait_ready(asio::ip::tcp::socket& socket, bool for_write, int timeout_ms,
                asio::error_code& ec) {
    const auto fd = socket.native_handle();
    const int r = for_write ? asio::detail::socket_ops::poll_write(fd, 0, timeout_ms, ec)
                            : asio::detail::socket_ops::poll_read(fd, 0, timeout_ms, ec);
    if (r > 0) {
        ec.clear();
        return true;
    }
    if (r == 0) ec = asio::error::timed_out;
    return false;
}

}  // namespace

bool Link::write(const uint8_t* first, size_t first_size, const void* second, size_t second_size,
                 int timeout_ms, std::string& why) {
    const uint8_t* second_bytes = static_cast<const uint8_t*>(second);
    size_t done = 0;
    const size_t total = first_size + second_size;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (done < total) {
        std::array<asio::const_buffer, 2> pieces{
            done < first_size ? asio::buffer(first + done, first_size - done) : asio::const_buffer(),
            done < first_size ? asio::buffer(second_bytes, second_size)
                              : asio::buffer(second_bytes + (done - first_size), total - done)};
        asio::error_code ec;
        const size_t n = socket_.write_some(pieces, ec);
        if (!ec) {
            done += n;
            continue;
        }
        if (ec != asio::error::would_block) {
            why = reason(ec);
            return false;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || !wait_ready(socket_, true, static_cast<int>(left), ec)) {
            why = ec == asio::error::timed_out || left <= 0
                      ? "the server took no data for " + std::to_string(timeout_ms) + " ms"
                      : reason(ec);
            return false;
        }
    }
    return true;
}

Link::Read Link::read_some(uint8_t* into, size_t room, size_t& got, int timeout_ms,
                           std::string& why) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        asio::error_code ec;
        got = socket_.read_some(asio::buffer(into, room), ec);
        if (!ec) return Read::data;
        if (ec != asio::error::would_block) {
            why = reason(ec);
            return Read::failed;
        }
        int wait = -1;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return Read::timeout;
            wait = static_cast<int>(left);
        }
        // Ready means data, the end or a failure for the next read; a
        // wake-up without any simply waits again for what is left.
        if (!wait_ready(socket_, false, wait, ec)) {
            if (ec == asio::error::timed_out) return Read::timeout;
            why = reason(ec);
            return Read::failed;
        }
    }
}

}  // namespace qlx_netadapter
