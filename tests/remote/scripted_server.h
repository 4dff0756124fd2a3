// A stand-in for the probe server on 127.0.0.1, for the adapter's tests and
// measurements: it takes one client, answers its HELLO with a WELCOME that
// asks for no token, and hands every later frame to a script, which writes
// back what it likes (replies, floods, lies). It stops when the script says
// so, the client goes, or its time is up.
#ifndef QLX_TESTS_REMOTE_SCRIPTED_SERVER_H
#define QLX_TESTS_REMOTE_SCRIPTED_SERVER_H

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "remote/raw_client.h"

namespace remote_test {

class ScriptedServer {
public:
    // One request of the client; false ends the session.
    using Script = std::function<bool(ScriptedServer&, uint16_t kind, const Bytes& payload)>;

    explicit ScriptedServer(Script script, int limit_ms = 20000);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Writes the bytes whole; false once the client is gone or time is up.
    bool write(const Bytes& bytes);
    // Writes one frame count times over, in large pieces.
    bool flood(const Bytes& one_frame, uint64_t count);
    // Frames written by flood so far.
    uint64_t flooded() const { return flooded_; }

private:
    void serve();
    bool read_frame(uint16_t& kind, Bytes& payload);
    bool fill(uint8_t* into, size_t size);
    bool time_is_up() const;

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::ip::tcp::socket socket_;
    Script script_;
    std::chrono::steady_clock::time_point end_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> flooded_{0};
    unsigned short port_ = 0;
    std::thread thread_;
};

// The replies a script answers with most often.
Bytes open_reply(uint32_t h);
Bytes local_id_reply(uint32_t id);
Bytes close_reply();
Bytes message_push(uint32_t h, uint32_t reported_length, const Bytes& bytes);
Bytes receive_failed_push(uint32_t h, int32_t code, const std::string& text);

}  // namespace remote_test

#endif
