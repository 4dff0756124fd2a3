// The network adapter's side of one connection to the probe server: the
// handshake, one request at a time with its reply, and the messages the
// server pushes, kept until the host receives them.
#ifndef QLX_NETADAPTER_CLIENT_H
#define QLX_NETADAPTER_CLIENT_H

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "link.h"
#include "protocol.h"
#include "frames.h"

namespace qlx_netadapter {

using qlx_remote::ServerFrame;

// Failure codes of the network adapter's own (the probe's codes pass
// through unchanged).
enum : int32_t {
    QLXNET_ERR_PARAM = -20,
    QLXNET_ERR_CONNECT = -21,
    QLXNET_ERR_REFUSED = -22,
    QLXNET_ERR_LOST = -23,
    QLXNET_ERR_IMAGE = -24,
    QLXNET_ERR_NOT_CONNECTED = -25,
    // A message whose bytes are fewer than the length it reports: that
    // receive fails and the message is dropped.
    QLXNET_ERR_LENGTH = -26,
};

class Client {
public:
    explicit Client(const Config& config);

    // Connects and runs the handshake; false with the reason in error.
    bool start(std::string& error, int32_t& code);
    bool lost() const { return lost_; }
    // The text every call gets once the connection is gone.
    const std::string& lost_text() const { return lost_text_; }

    // Room for one frame; fill it and pass its size to exchange or post.
    uint8_t* frame() { return out_.get(); }
    // Writes the frame (and extra bytes behind it, not copied) and waits for
    // the reply of reply_kind. False when the connection is lost (the reason
    // is lost_text()). The reply's texts point into the receive buffer and
    // stay valid until the next call.
    bool exchange(size_t frame_size, const void* extra, size_t extra_size, uint16_t reply_kind,
                  const char* operation, int timeout_ms, ServerFrame& reply);
    // Writes a frame that has no reply.
    bool post(size_t frame_size, const char* operation);

    // Sends a message for handle h (the SEND frame's header and fields are
    // in frame(), the message bytes in `message`). Up to send_window sends
    // may wait for their replies while the caller goes on; a send that
    // failed on the server is answered by the next send or receive on its
    // handle. 0, a failure with its text in error, or QLXNET_ERR_LOST.
    int32_t send(uint32_t h, size_t frame_size, const void* message, size_t size,
                 std::string& error);

    // One message for handle h, queued or arriving within timeout_ms (-1:
    // no limit). 0, QLX_ADAPTER_NO_MESSAGE (-9), or a failure with its text in error.
    int32_t receive(uint32_t h, uint32_t* sender, uint32_t* type, uint8_t* buffer,
                    uint32_t capacity, uint32_t* length, int32_t timeout_ms, std::string& error);

    // Pushes for the server's handle h are kept from now on (until then,
    // and after forget_handle, they are dropped and counted).
    void open_handle(uint32_t h);
    // Drops what is kept for a handle the server has closed: its queued
    // messages and failures.
    void forget_handle(uint32_t h);

    // What the kept pushes cost, bookkeeping included, against the cap.
    size_t queued_cost() const { return queued_cost_; }
    // Pushes dropped: for handles not open, or a handle's second failure.
    uint64_t dropped_pushes() const { return dropped_pushes_; }

    const Config& config() const { return config_; }
    // Gives the connection up: the stream is no longer in step.
    void abandon(const std::string& operation, const std::string& why) { lose(operation, why); }

private:
    struct Queued {
        uint32_t sender, type, length;
        std::vector<uint8_t> bytes;
    };
    // What waits for one open handle: its messages in arrival order, and
    // the failure of the probe's receive, which answers every receive once
    // the messages before it are taken.
    struct Pending {
        uint32_t handle = 0;
        std::deque<Queued> messages;
        bool failed = false;
        int32_t code = 0;
        std::string text;
    };
    struct Failure {
        uint32_t handle;
        int32_t code;
        std::string text;
    };
    enum class Got { frame, timeout, failed };

    Got next_frame(ServerFrame& f, int wait_ms, std::string& why);
    // A frame that is not the awaited one: false when it may not come now.
    bool take_unasked(const ServerFrame& f, std::string& why);
    static size_t entry_cost(size_t capacity);
    static size_t failure_cost(size_t text_size);
    Pending* pending_of(uint32_t h);
    // False (with why) when keeping it would pass the cap.
    bool queue_message(Pending& p, const ServerFrame& f, std::string& why);
    bool keep_failure(const ServerFrame& f, std::string& why);
    // Hands the message to the host's buffer (what fits, and that length):
    // 0, or QLXNET_ERR_LENGTH when its bytes are not its reported length.
    // What is kept for h answers a receive first: its oldest message, then
    // a failed send, then the failure of the probe's receive. True with the
    // answer.
    bool answer_kept(uint32_t h, Pending* pending, uint32_t* sender, uint32_t* type,
                     uint8_t* buffer, uint32_t capacity, uint32_t* length, std::string& error,
                     int32_t& answer);
    // Gives the connection up during a receive: QLXNET_ERR_LOST, its text in error.
    int32_t lost_in_receive(const std::string& why, std::string& error);
    int32_t deliver(uint32_t from, uint32_t kind, uint32_t reported,
                    const uint8_t* bytes, size_t size, uint32_t* sender, uint32_t* type,
                    uint8_t* buffer, uint32_t capacity, uint32_t* length, std::string& error);
    void recycle(std::vector<uint8_t>&& bytes);
    bool handshake(std::string& error, int32_t& code);
    // Reads frames until at most `allowed` sends wait for their replies.
    bool settle_sends(size_t allowed, const char* operation);
    // A failure of an earlier send or receive on h, taken once; false if none.
    bool take_failure(std::vector<Failure>& list, uint32_t h, int32_t& code, std::string& text,
                      bool once);
    void lose(const std::string& operation, const std::string& why);
    // The connection ends with the server's refusal as its text.
    void refused(const std::string& text);
    std::string refusal_text(const ServerFrame& f) const;

    Config config_;
    Link link_;
    std::unique_ptr<uint8_t[]> out_;
    std::unique_ptr<uint8_t[]> in_;
    size_t start_ = 0;
    size_t end_ = 0;
    std::chrono::steady_clock::time_point last_heard_;

    // One entry per open handle: a handful, so a scan is the fastest look-up.
    std::vector<Pending> pending_;
    std::vector<std::vector<uint8_t>> spare_;
    size_t queued_cost_ = 0;
    uint64_t dropped_pushes_ = 0;
    // Handles of the sends whose replies are still to come, oldest first,
    // and the failures those replies brought.
    std::deque<uint32_t> unanswered_sends_;
    std::vector<Failure> send_failures_;

    bool lost_ = false;
    // The server ended the connection with a refusal (busy, token, idle).
    bool refused_ = false;
    std::string lost_text_;
    std::string token_;
};

}  // namespace qlx_netadapter

#endif
