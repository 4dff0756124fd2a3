// One TCP connection to the probe server, driven from the calling thread:
// each operation runs the adapter's own Asio context until it completes or
// its time-out passes. No thread is started.
#ifndef QLX_NETADAPTER_LINK_H
#define QLX_NETADAPTER_LINK_H

#include <asio.hpp>

#include <chrono>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx_netadapter {

class Link {
public:
    Link();
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    bool connect(const std::string& host, const std::string& port, int timeout_ms,
                 std::string& why);
    // Writes both pieces whole (the second may be empty).
    bool write(const uint8_t* first, size_t first_size, const void* second, size_t second_size,
               int timeout_ms, std::string& why);

    enum class Read { data, timeout, failed };
    // Some bytes into `into`; waits at most timeout_ms (0: only what has
    // already arrived).
    Read read_some(uint8_t* into, size_t room, size_t& got, int timeout_ms, std::string& why);
    void close();
    // Closes with a reset instead of an orderly end.
    void abort();
    bool is_open() const { return socket_.is_open(); }

private:
    // Runs the context until the pending operation is done, cancelling it
    // once timeout_ms (-1: none) has passed.
    void run_to_completion(int timeout_ms, const bool& done);
    // The addresses to try: a literal at once, a name through the resolver.
    bool resolve(const std::string& host, const std::string& port, int timeout_ms,
                 std::vector<asio::ip::tcp::endpoint>& found, std::string& why);
    asio::error_code connect_one(const asio::ip::tcp::endpoint& to,
                                 std::chrono::steady_clock::time_point deadline);

    asio::io_context io_;
    asio::ip::tcp::socket socket_;
};

}  // namespace qlx_netadapter

#endif
