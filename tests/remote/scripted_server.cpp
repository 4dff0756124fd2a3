/*
 * Runs a TCP server for one client on a thread of its own. The constructor binds the listener,
 * notes its port and starts serve, which accepts, answers the HELLO and then passes frames to the
 * script until it returns false or a read fails. The script runs on that same thread and replies
 * through write and flood. Socket calls do not block: they are retried after short sleeps with
 * time_is_up checked in between, so the deadline or the destructor can end the thread at any
 * stage.
 */
#include "remote/scripted_server.h"

#include <chrono>
#include <cstring>

namespace remote_test {

using namespace qlx_remote;
using Clock = std::chrono::steady_clock;

ScriptedServer::ScriptedServer(Script script, int limit_ms)
    : acceptor_(io_), socket_(io_), script_(std::move(script)),
      end_(Clock::now() + std::chrono::milliseconds(limit_ms)) {
    // Port 0 lets the system pick a free port, which is read back below for address().
    const asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(where.protocol());
    acceptor_.bind(where);
    acceptor_.listen();
    acceptor_.non_blocking(true);
    port_ = acceptor_.local_endpoint().port();
    // Started last, because serve uses the acceptor, the script and the deadline at once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
    // The flag has to be set before the join; otherwise the join could last until the deadline.
    stop_ = true;
    thread_.join();
}

bool ScriptedServer::time_is_up() const { return stop_ || Clock::now() >= end_; }

void ScriptedServer::serve() {
    asio::error_code ec;
    // Polled, so that a test that never connects still ends its server.
    while (!time_is_up()) {
        acceptor_.accept(socket_, ec);
        if (!ec) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop above also ends when time is up, and then no client was accepted.
    if (!socket_.is_open()) return;
    // The accepted socket needs its own non-blocking mode. Without it a silent client would hold
    // read_some, and time_is_up would not be looked at.
    socket_.non_blocking(true, ec);
    uint16_t kind = 0;
    Bytes payload;
    if (!read_frame(kind, payload) || kind != KIND_HELLO) return;
    if (!write(frame(KIND_WELCOME, join({u32_field(PROTOCOL_VERSION), u32_field(AUTH_NONE),
                                         Bytes(NONCE_SIZE, 0)}))))
        return;
    while (read_frame(kind, payload))
        if (!script_(*this, kind, payload)) break;
    socket_.close(ec);
}

// Collects exactly size bytes over as many reads as it takes. A would_block read adds nothing to
// done and is tried again after a pause.
bool ScriptedServer::fill(uint8_t* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        if (time_is_up()) return false;
        asio::error_code ec;
        done += socket_.read_some(asio::buffer(into + done, size - done), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (ec) {
            return false;
        }
    }
    return true;
}

bool ScriptedServer::read_frame(uint16_t& kind, Bytes& payload) {
    uint8_t header[HEADER_SIZE];
    if (!fill(header, sizeof header)) return false;
    const FrameHeader h = decode_header(header);
    // Checked before the payload is sized, so a header cannot ask for a buffer above MAX_FRAME.
    if (h.length > MAX_FRAME) return false;
    kind = h.kind;
    payload.assign(h.length, 0);
    return h.length == 0 || fill(payload.data(), payload.size());
}

bool ScriptedServer::write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (time_is_up()) return false;
        asio::error_code ec;
        done += socket_.write_some(asio::buffer(bytes.data() + done, bytes.size() - done), ec);
        if (ec == asio::error::would_block) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else if (ec) {
            return false;
        }
    }
    return true;
}

bool ScriptedServer::flood(const Bytes& one_frame, uint64_t count) {
    // Packs whole frames into pieces of up to 64 KiB: a frame of 100 bytes gives 655 per piece,
    // 65500 bytes. One of 65536 bytes or more goes alone. The frame must not be empty, as its size
    // is the divisor.
    const uint64_t per_piece = one_frame.size() >= 65536 ? 1 : 65536 / one_frame.size();
    Bytes piece;
    for (uint64_t i = 0; i < per_piece; ++i) piece.insert(piece.end(), one_frame.begin(), one_frame.end());
    uint64_t left = count;
    while (left) {
        const uint64_t n = left < per_piece ? left : per_piece;
        // Shortens the last piece: of 1000 such frames 655 go first, then 345 in 34500 bytes.
        if (n < per_piece) piece.resize(n * one_frame.size());
        if (!write(piece)) return false;
        left -= n;
        // Counted after the whole piece is written, so flooded() leaves out a piece that failed
        // halfway.
        flooded_ += n;
    }
    return true;
}

Bytes open_reply(uint32_t h) {
    return frame(KIND_OPEN | REPLY, join({u32_field(0), u32_field(h), text_field("")}));
}

Bytes local_id_reply(uint32_t id) {
    return frame(KIND_LOCAL_ID | REPLY, join({u32_field(0), u32_field(id), text_field("")}));
}

Bytes close_reply() { return frame(KIND_CLOSE | REPLY, join({u32_field(0), text_field("")})); }

Bytes message_push(uint32_t h, uint32_t reported_length, const Bytes& bytes) {
    return frame(KIND_MESSAGE, join({u32_field(h), u32_field(0), u32_field(1),
                                     u32_field(reported_length), bytes}));
}

Bytes receive_failed_push(uint32_t h, int32_t code, const std::string& text) {
    // The cast keeps the bits of a negative code: -5 travels as 0xFFFFFFFB.
    return frame(KIND_RECEIVE_FAILED,
                 join({u32_field(h), u32_field(static_cast<uint32_t>(code)), text_field(text)}));
}

}  // namespace remote_test
