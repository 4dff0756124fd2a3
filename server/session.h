// One client's session: the handshake, then every request served on the
// real adapter, and what the probe sends pushed to the client as it arrives.
// Everything runs on the server's one thread, so the real adapter is called
// by one thread only.
#ifndef QLX_SERVER_SESSION_H
#define QLX_SERVER_SESSION_H

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "auth.h"
#include "byte_buffer.h"
#include "private_file.h"
#include "real_adapter.h"
#include "frames.h"
#include "protocol.h"

namespace qlx_server {

using qlx_remote::Request;

struct SessionSettings {
    std::string token;                 // empty: no authentication
    unsigned max_idle_seconds = 0;     // 0: no limit
};

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(asio::ip::tcp::socket socket, std::string peer, RealAdapter& adapter,
            const SessionSettings& settings, std::function<void()> ended);
    void start();
    // Ends the session: the real adapter's connections are closed.
    void stop(const std::string& why);
    const std::string& peer() const { return peer_; }

private:
    enum class Phase { hello, auth, ready, closing, closed };

    void read_more();
    // Reads on unless a read is under way or replies are backed up.
    void resume_reading();
    bool backed_up() const;
    void on_read(const asio::error_code& ec, size_t n);
    void process_frames();
    void handle(const qlx_remote::FrameHeader& header, const Request& request);
    void on_hello(const Request& request);
    void on_auth(const Request& request);
    // One handler per request kind, reached through serve's table.
    void serve(const Request& request);
    void refuse_foreign_handle(const Request& request);
    void serve_open(const Request& request);
    void serve_create(const Request& request);
    void adopt_handle(const Request& request, int32_t result, uint32_t handle,
                      const std::string& missing);
    void serve_close(const Request& request);
    void serve_features(const Request& request);
    void start_load(const Request& request);
    void serve_image_data(const Request& request);
    void finish_load();
    void serve_state(const Request& request);
    void serve_send(const Request& request);
    void serve_receive_ready(const Request& request);
    void serve_local_id(const Request& request);
    void serve_firmware_version(const Request& request);
    void serve_adapter_version(const Request& request);
    void serve_adapter_status(const Request& request);
    // The error text of a reply: none on success, the real adapter's after
    // a failure, or that the entry point is missing.
    std::string error_of(int32_t result, bool present, const char* entry_point) const;
    bool owns(uint32_t handle) const;
    void forget(uint32_t handle);

    // Refuses with a reason and closes once the refusal is written.
    void refuse(uint32_t code, const std::string& text);
    void protocol_error(const std::string& why);

    uint8_t* frame_room();
    void commit_frame(size_t size);
    // A reply of a result and its error text.
    void reply_result(uint16_t kind, int32_t result, const std::string& error);
    void drain_probe();
    void flush();
    void on_written(const asio::error_code& ec);

    void arm_poll();
    void arm_keepalive();
    void arm_watchdog();
    void close_probe_connections();

    asio::ip::tcp::socket socket_;
    std::string peer_;
    RealAdapter& adapter_;
    SessionSettings settings_;
    std::function<void()> ended_;
    Phase phase_ = Phase::hello;

    qlx_remote::ByteBuffer in_;
    qlx_remote::ByteBuffer pending_;
    qlx_remote::ByteBuffer writing_;
    bool write_active_ = false;
    bool reading_ = false;
    uint64_t frames_written_ = 0;
    uint64_t frames_at_keepalive_ = 0;

    asio::steady_timer poll_timer_;
    asio::steady_timer keepalive_timer_;
    asio::steady_timer watchdog_timer_;
    std::chrono::steady_clock::time_point last_heard_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point closing_since_;

    qlx_remote::Nonces nonces_{};
    std::vector<uint32_t> handles_;
    std::vector<uint32_t> failed_handles_;

    // An image upload in progress: LOAD announced it, IMAGE_DATA fills it.
    qlx_os::PrivateFile image_;
    bool loading_ = false;
    uint32_t load_handle_ = 0;
    uint32_t load_feature_ = 0;
    uint32_t load_size_ = 0;
    uint32_t load_received_ = 0;
    std::string load_name_;
    std::string load_error_;
};

}  // namespace qlx_server

#endif
