/*
 * Keeps one connection to a probe server: it connects, shakes hands, sends requests and sorts what
 * comes back. Incoming bytes pass through next_frame, which cuts them into frames. exchange,
 * settle_sends and receive each wait for what they need and give other frames to take_unasked,
 * which queues messages and failures by handle until receive or a later send picks them up. Kept
 * pushes share one cost counter with a fixed cap. A broken link or a protocol error marks the
 * connection lost, and later calls then answer from the stored text without touching the link.
 */
#include "client.h"

#include <algorithm>
#include <cstring>

#include "auth.h"
#include "adapter/adapter_entry_points.h"
#include "crypto.h"
#include "wire.h"

namespace qlx_netadapter {

using namespace qlx_remote;
using qlx_os::random_bytes;
using Clock = std::chrono::steady_clock;

namespace {

// Room for several frames lets one read bring in many small ones, and next_frame has to move
// leftover bytes only when less than one full frame of space remains.
const size_t IN_SIZE = 4 * MAX_FRAME;
// What the host has not received yet may not grow past this: a probe that
// floods while the host waits for a reply ends the connection instead.
const size_t MAX_QUEUED = 16u * 1024u * 1024u;
const char* const PAST_THE_CAP = "the server pushed more than 16 MiB that the host has not received";
// Buffers of taken messages kept for the next ones to arrive.
const size_t MAX_SPARE = 16;
// Frame header and the four fields of a message push.
const size_t MESSAGE_OVERHEAD = HEADER_SIZE + 16;

// A null data pointer is replaced by an empty literal, so the string constructor is not handed
// null. Such a view must have size 0.
std::string text_of(const TextView& t) { return std::string(t.data ? t.data : "", t.size); }

// Fractions are cut off, so 0.9 ms left gives 0. A deadline already past also gives 0, not a
// negative wait.
int milliseconds_left(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

// Neither buffer is cleared. The bytes of in_ that count are those between start_ and end_.
Client::Client(const Config& config)
    : config_(config), out_(new uint8_t[MAX_FRAME]), in_(new uint8_t[IN_SIZE]) {}

// The first cause wins: once lost_ is set, a later failure does not overwrite the text that
// callers pass on to the host.
void Client::lose(const std::string& operation, const std::string& why) {
    if (lost_) return;
    lost_ = true;
    lost_text_ = "connection to the probe server " + config_.server() + " lost during " +
                 operation + ": " + why;
    link_.close();
}

// Differs from lose in two ways: the text is used as it stands, and refused_ lets handshake answer
// with QLXNET_ERR_REFUSED instead of a connect error.
void Client::refused(const std::string& text) {
    if (lost_) return;
    lost_ = true;
    refused_ = true;
    lost_text_ = text;
    link_.close();
}

std::string Client::refusal_text(const ServerFrame& f) const {
    if (f.reason == REFUSED_TOKEN) return "server " + config_.server() + " refused the token";
    return "server " + config_.server() + " refused the connection: " + text_of(f.text);
}

bool Client::start(std::string& error, int32_t& code) {
    // The token is read before connecting, so an unusable token file fails without opening a
    // connection.
    if (!config_.token_file.empty() && !load_token(config_.token_file, token_, error)) {
        error = "the token for " + config_.server() + " is unusable: " + error;
        code = QLXNET_ERR_CONNECT;
        return false;
    }
    std::string why;
    if (!link_.connect(config_.host, config_.port, config_.connect_timeout_ms, why)) {
        error = "cannot connect to the probe server " + config_.server() + ": " + why;
        code = QLXNET_ERR_CONNECT;
        return false;
    }
    // Silence is measured from the connect until the first bytes arrive.
    last_heard_ = Clock::now();
    return handshake(error, code);
}

// The hello carries the client's nonce, and the welcome brings the server's version,
// authentication mode and nonce. If a token is required, each side then proves that it holds the
// token. The AUTH frame carries only the proof, not the token itself.
bool Client::handshake(std::string& error, int32_t& code) {
    Nonces nonces{};
    std::string why;
    if (!random_bytes(nonces.client, NONCE_SIZE, why)) {
        error = why;
        code = QLXNET_ERR_CONNECT;
        return false;
    }
    FrameWriter hello(out_.get(), MAX_FRAME, KIND_HELLO);
    hello.u32(PROTOCOL_MAGIC);
    hello.u32(PROTOCOL_VERSION);
    hello.bytes(nonces.client, NONCE_SIZE);
    ServerFrame f;
    // The default for the returns below; the paths that mean a refusal overwrite it.
    code = QLXNET_ERR_CONNECT;
    if (!exchange(hello.finish(), nullptr, 0, KIND_WELCOME, "the handshake",
                  config_.connect_timeout_ms, f)) {
        error = lost_text_;
        if (refused_) code = QLXNET_ERR_REFUSED;
        return false;
    }
    if (f.version != PROTOCOL_VERSION) {
        error = "server " + config_.server() + " speaks protocol version " +
                std::to_string(f.version) + ", this adapter version " +
                std::to_string(PROTOCOL_VERSION);
        return false;
    }
    if (f.auth == AUTH_NONE) {
        // With no token on either side the handshake is complete here and no AUTH frame is sent.
        if (token_.empty()) return true;
        error = "server " + config_.server() +
                " asks for no token although one is configured; it is not trusted";
        return false;
    }
    if (f.auth != AUTH_HMAC_SHA256) {
        error = "server " + config_.server() + " asks for an unknown authentication";
        return false;
    }
    if (token_.empty()) {
        error = "server " + config_.server() +
                " requires a token: set token_file in qlxnet.conf or QLXNET_TOKEN_FILE";
        code = QLXNET_ERR_REFUSED;
        return false;
    }
    // The next exchange reuses f and may overwrite the receive buffer, so the server's nonce is
    // copied out first.
    std::memcpy(nonces.server, f.data, NONCE_SIZE);
    uint8_t proof[PROOF_SIZE];
    uint8_t expected[PROOF_SIZE];
    // Both proofs come from the same token and nonces and differ only in the prover. A server that
    // merely echoed the client's proof would therefore not match the expected one.
    if (!make_proof(token_, nonces, Prover::client, proof, why) ||
        !make_proof(token_, nonces, Prover::server, expected, why)) {
        error = why;
        return false;
    }
    FrameWriter auth(out_.get(), MAX_FRAME, KIND_AUTH);
    auth.bytes(proof, PROOF_SIZE);
    if (!exchange(auth.finish(), nullptr, 0, KIND_AUTH_OK, "the handshake",
                  config_.connect_timeout_ms, f)) {
        error = lost_text_;
        code = QLXNET_ERR_REFUSED;
        return false;
    }
    if (!proofs_equal(expected, f.data)) {
        error = "server " + config_.server() + " could not prove it holds the token";
        code = QLXNET_ERR_REFUSED;
        return false;
    }
    return true;
}

// Frames already buffered are returned before the link is read again. The data in f points into
// in_, so it must be used or copied before the next call, which may move or overwrite those bytes.
Client::Got Client::next_frame(ServerFrame& f, int wait_ms, std::string& why) {
    for (;;) {
        const size_t available = end_ - start_;
        if (available >= HEADER_SIZE) {
            const FrameHeader header = decode_header(in_.get() + start_);
            // The header is checked as soon as it is complete, before its length is used to wait
            // for a body.
            if (const char* problem = header_problem(header, Sender::server)) {
                why = std::string("protocol error: ") + problem;
                return Got::failed;
            }
            // Subtracting on this side cannot wrap, because available is at least HEADER_SIZE
            // here, and it avoids adding to a length that came from the server.
            if (available - HEADER_SIZE >= header.length) {
                if (const char* problem =
                        decode_server_frame(header, in_.get() + start_ + HEADER_SIZE, f)) {
                    why = std::string("protocol error: ") + problem + " (" +
                          kind_name(header.kind) + ")";
                    return Got::failed;
                }
                // Only the offset moves. The bytes stay where they are, which keeps f.data valid
                // for the caller.
                start_ += HEADER_SIZE + header.length;
                return Got::frame;
            }
        }
        // The frame being read always fits: at most MAX_FRAME from start_.
        if (IN_SIZE - end_ < MAX_FRAME) {
            std::memmove(in_.get(), in_.get() + start_, available);
            start_ = 0;
            end_ = available;
        }
        size_t got = 0;
        const Link::Read r = link_.read_some(in_.get() + end_, IN_SIZE - end_, got, wait_ms, why);
        if (r == Link::Read::timeout) return Got::timeout;
        if (r == Link::Read::failed) return Got::failed;
        end_ += got;
        // Part of a frame counts as a sign of life too, so a large message arriving slowly is not
        // taken for a dead server.
        last_heard_ = Clock::now();
    }
}

// What a kept push really costs: its bytes, its queue entry, and the frame
// overhead it came with (which also stands for the heap's own bookkeeping),
// so that a flood of empty messages is counted, not taken for free.
size_t Client::entry_cost(size_t capacity) {
    // Capacity is counted, not message size, because a recycled buffer can be much larger than its
    // content: 10 bytes in a 4096-byte buffer cost 4096 plus the fixed part.
    return capacity + sizeof(Queued) + MESSAGE_OVERHEAD;
}
// Charged with the size of the received text and given back with the size of the stored copy. The
// two must stay equal or queued_cost_ drifts.
size_t Client::failure_cost(size_t text_size) {
    return text_size + sizeof(Pending) + MESSAGE_OVERHEAD;
}

// Returns null for a handle that is not open, which is how take_unasked knows to drop its
// messages. Do not hold the pointer across open_handle or forget_handle, as both change pending_.
Client::Pending* Client::pending_of(uint32_t h) {
    for (Pending& p : pending_)
        if (p.handle == h) return &p;
    return nullptr;
}

void Client::open_handle(uint32_t h) {
    // A number used again starts empty: messages and failures kept for its former use must not
    // reach the new one.
    if (pending_of(h)) forget_handle(h);
    pending_.emplace_back();
    pending_.back().handle = h;
}

// A buffer that is not kept is not moved from, so it remains with the caller and is freed there.
void Client::recycle(std::vector<uint8_t>&& bytes) {
    // A few buffers are kept for the next messages, the rest given back:
    // what is spare is not counted, so its amount stays small.
    if (bytes.capacity() && spare_.size() < MAX_SPARE) spare_.push_back(std::move(bytes));
}

bool Client::queue_message(Pending& p, const ServerFrame& f, std::string& why) {
    std::vector<uint8_t> bytes;
    // An empty message needs no storage, so it leaves the spare buffers for others.
    if (f.size && !spare_.empty()) {
        bytes.swap(spare_.back());
        spare_.pop_back();
    }
    // An estimate made before copying: a spare that is large enough keeps its capacity, and a
    // smaller one has to grow to at least the message size.
    const size_t cost = entry_cost(std::max(bytes.capacity(), f.size));
    if (queued_cost_ + cost > MAX_QUEUED) {
        recycle(std::move(bytes));
        why = PAST_THE_CAP;
        return false;
    }
    bytes.assign(f.data, f.data + f.size);
    // Counted again from the real capacity, since assign may have allocated more than estimated.
    // The same formula is subtracted when the message leaves the queue, so the counter returns to
    // its old value.
    queued_cost_ += entry_cost(bytes.capacity());
    p.messages.push_back(Queued{f.sender, f.type, f.length, std::move(bytes)});
    return true;
}

bool Client::keep_failure(const ServerFrame& f, std::string& why) {
    Pending* p = pending_of(f.handle);
    // The server reports a handle's failure once; more of them, or one for
    // a handle not open, hold nothing the host could use.
    if (!p || p->failed) {
        ++dropped_pushes_;
        return true;
    }
    const size_t cost = failure_cost(f.error.size);
    if (queued_cost_ + cost > MAX_QUEUED) {
        why = PAST_THE_CAP;
        return false;
    }
    queued_cost_ += cost;
    p->failed = true;
    p->code = f.code;
    p->text = text_of(f.error);
    return true;
}

// Returns true when the frame was absorbed and the caller may go on waiting. False means the
// connection must end, with the reason in why. The caller has to look at the frame's kind to
// choose between refused and lose.
bool Client::take_unasked(const ServerFrame& f, std::string& why) {
    switch (f.kind) {
    case KIND_KEEPALIVE:
        return true;
    case KIND_MESSAGE:
        if (Pending* p = pending_of(f.handle)) return queue_message(*p, f, why);
        ++dropped_pushes_;
        return true;
    case KIND_RECEIVE_FAILED:
        return keep_failure(f, why);
    // The reply is matched by position, not by handle: with sends on handles 3 and 5 unanswered,
    // the first reply belongs to 3. A reply with no send waiting falls out of the switch as a
    // protocol error.
    case KIND_SEND | REPLY:
        if (unanswered_sends_.empty()) break;
        // Only failures are recorded. They wait under their handle until its next send or receive
        // reports them.
        if (f.result != 0)
            send_failures_.push_back(Failure{unanswered_sends_.front(), f.result, text_of(f.error)});
        unanswered_sends_.pop_front();
        return true;
    case KIND_REFUSED:
        why = refusal_text(f);
        return false;
    default:
        break;
    }
    why = std::string("protocol error: ") + kind_name(f.kind) + " out of order";
    return false;
}

// Sends the frame built in out_, followed by the extra bytes, and waits for a reply of the given
// kind. Each false return leaves the connection lost, so callers can take the reason from
// lost_text_.
bool Client::exchange(size_t frame_size, const void* extra, size_t extra_size,
                      uint16_t reply_kind, const char* operation, int timeout_ms,
                      ServerFrame& reply) {
    if (lost_) return false;
    std::string why;
    if (!link_.write(out_.get(), frame_size, extra, extra_size, timeout_ms, why)) {
        lose(operation, why);
        return false;
    }
    // The clock starts after the write, so the reply gets the full time-out even if writing was
    // slow.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        const Got got = next_frame(reply, milliseconds_left(deadline), why);
        if (got == Got::timeout) {
            // A late reply would be taken for the next one's: the
            // connection cannot be used any more.
            lose(operation, "no reply within " + std::to_string(timeout_ms) + " ms");
            return false;
        }
        if (got == Got::failed) {
            lose(operation, why);
            return false;
        }
        if (reply.kind == reply_kind) return true;
        if (!take_unasked(reply, why)) {
            if (reply.kind == KIND_REFUSED) {
                refused(why);
            } else {
                lose(operation, why);
            }
            return false;
        }
        // A server that sends everything but the reply (keep-alives, pushes)
        // must not hold the call past its time-out either.
        if (Clock::now() >= deadline) {
            lose(operation, "no reply within " + std::to_string(timeout_ms) + " ms");
            return false;
        }
    }
}

// For frames that need no answer: success means only that the bytes were written.
bool Client::post(size_t frame_size, const char* operation) {
    if (lost_) return false;
    std::string why;
    if (!link_.write(out_.get(), frame_size, nullptr, 0, config_.request_timeout_ms, why)) {
        lose(operation, why);
        return false;
    }
    return true;
}

void Client::forget_handle(uint32_t h) {
    for (auto p = pending_.begin(); p != pending_.end(); ++p) {
        if (p->handle != h) continue;
        for (Queued& q : p->messages) {
            // The cost is taken off before the buffer is moved away, because a moved-from vector
            // no longer reports the capacity that was charged.
            queued_cost_ -= entry_cost(q.bytes.capacity());
            recycle(std::move(q.bytes));
        }
        if (p->failed) queued_cost_ -= failure_cost(p->text.size());
        // The erase invalidates p, so the loop has to end right here.
        pending_.erase(p);
        break;
    }
    // Recorded send failures go as well, but entries in unanswered_sends_ stay: their replies are
    // still to come, and removing one would shift the matching of those behind it.
    auto of_handle = [h](const Failure& f) { return f.handle == h; };
    send_failures_.erase(std::remove_if(send_failures_.begin(), send_failures_.end(), of_handle),
                         send_failures_.end());
}

// Takes the first match in the list, which is the oldest. Without one, code and text are left as
// they were.
bool Client::take_failure(std::vector<Failure>& list, uint32_t h, int32_t& code,
                          std::string& text, bool once) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->handle != h) continue;
        code = it->code;
        text = it->text;
        if (once) list.erase(it);
        return true;
    }
    return false;
}

// Reads until at most allowed sends are unanswered: with 4 allowed, a fifth send waits for one
// reply, and with 0 the call waits for all of them.
bool Client::settle_sends(size_t allowed, const char* operation) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(config_.request_timeout_ms);
    while (unanswered_sends_.size() > allowed) {
        ServerFrame f;
        std::string why;
        const Got got = next_frame(f, milliseconds_left(deadline), why);
        if (got == Got::timeout) why = "no reply within " + std::to_string(config_.request_timeout_ms) + " ms";
        // take_unasked runs only if a frame arrived. Otherwise why already holds the reason, from
        // next_frame or from the line above.
        if (got != Got::frame || !take_unasked(f, why)) {
            if (got == Got::frame && f.kind == KIND_REFUSED) {
                refused(why);
            } else {
                lose(operation, why);
            }
            return false;
        }
        // Keep-alives and pushes do not stretch the wait for the replies.
        if (unanswered_sends_.size() > allowed && Clock::now() >= deadline) {
            lose(operation, "no reply within " + std::to_string(config_.request_timeout_ms) + " ms");
            return false;
        }
    }
    return true;
}

// Returns without waiting for the reply while the window has room, so 0 does not mean that the
// server accepted the message. A failure that arrives later is reported by the handle's next send
// or receive.
int32_t Client::send(uint32_t h, size_t frame_size, const void* message, size_t size,
                     std::string& error) {
    if (lost_) {
        error = lost_text_;
        return QLXNET_ERR_LOST;
    }
    int32_t code = 0;
    // An earlier send on this handle failed: that is this send's answer.
    if (take_failure(send_failures_, h, code, error, true)) return code;
    std::string why;
    if (!link_.write(out_.get(), frame_size, message, size, config_.request_timeout_ms, why)) {
        lose("a send", why);
        error = lost_text_;
        return QLXNET_ERR_LOST;
    }
    // Recorded in the order of the writes, which the matching of replies relies on.
    unanswered_sends_.push_back(h);
    if (!settle_sends(static_cast<size_t>(config_.send_window), "a send")) {
        error = lost_text_;
        return QLXNET_ERR_LOST;
    }
    // The replies just read may include a failure for this handle, from this send or an earlier
    // one.
    if (take_failure(send_failures_, h, code, error, true)) return code;
    return 0;
}

int32_t Client::deliver(uint32_t from, uint32_t kind, uint32_t reported,
                        const uint8_t* bytes, size_t size, uint32_t* sender, uint32_t* type,
                        uint8_t* buffer, uint32_t capacity, uint32_t* length,
                        std::string& error) {
    // The host takes the length for what is in its buffer: a message that
    // claims bytes it did not bring is never passed on, and a buffer too
    // short gets what fits with that length, never one its bytes do not back.
    if (size != reported) {
        error = "a message from the server reports " + std::to_string(reported) +
                " bytes but holds " + std::to_string(size) + "; dropped";
        return QLXNET_ERR_LENGTH;
    }
    // A 100-byte message for a 64-byte buffer copies 64 bytes and reports 64; the rest is
    // discarded.
    const size_t n = std::min<size_t>(size, capacity);
    // With nothing to copy, memcpy is skipped, since either pointer may then be null.
    if (n) std::memcpy(buffer, bytes, n);
    // Only sender may be null; type and length are written without a check.
    if (sender) *sender = from;
    *type = kind;
    *length = static_cast<uint32_t>(n);
    return 0;
}

// Sets the order of answers: queued messages first, then a failed send, then the handle's receive
// failure. The first two are used up when reported, while the last stays and is given again by
// each later receive until the handle is forgotten.
bool Client::answer_kept(uint32_t h, Pending* pending, uint32_t* sender, uint32_t* type,
                         uint8_t* buffer, uint32_t capacity, uint32_t* length,
                         std::string& error, int32_t& answer) {
    if (pending && !pending->messages.empty()) {
        Queued& q = pending->messages.front();
        answer = deliver(q.sender, q.type, q.length, q.bytes.data(), q.bytes.size(), sender, type,
                         buffer, capacity, length, error);
        // The message leaves the queue even if deliver rejected its length; otherwise each later
        // receive would meet it again.
        queued_cost_ -= entry_cost(q.bytes.capacity());
        recycle(std::move(q.bytes));
        pending->messages.pop_front();
        return true;
    }
    if (take_failure(send_failures_, h, answer, error, true)) return true;
    if (pending && pending->failed) {
        error = pending->text;
        answer = pending->code;
        return true;
    }
    return false;
}

int32_t Client::lost_in_receive(const std::string& why, std::string& error) {
    lose("a receive", why);
    error = lost_text_;
    return QLXNET_ERR_LOST;
}

// A negative timeout_ms waits without a limit of its own, ended only by an answer or a lost
// connection. Running out of time is not a loss: the connection stays usable afterwards.
int32_t Client::receive(uint32_t h, uint32_t* sender, uint32_t* type, uint8_t* buffer,
                        uint32_t capacity, uint32_t* length, int32_t timeout_ms,
                        std::string& error) {
    if (lost_) {
        error = lost_text_;
        return QLXNET_ERR_LOST;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // Handles are not opened or closed during a receive: the entry stays.
    Pending* pending = pending_of(h);
    // Set once frames kept coming past the deadline, none for h: what they
    // brought for h is still looked at before the time-out is answered.
    bool expired = false;
    for (;;) {
        int32_t answer = 0;
        // Kept items are looked at before the link is read, so older messages are handed out ahead
        // of newer ones.
        if (answer_kept(h, pending, sender, type, buffer, capacity, length, error, answer))
            return answer;
        if (expired) {
            error = "no message within " + std::to_string(timeout_ms) + " ms";
            return QLX_ADAPTER_NO_MESSAGE;
        }
        // A wait is capped so that a dead server is noticed in time: with a 10000 ms time-out and
        // dead_after_ms at 3000, the first wait is 3000 ms.
        int wait = config_.dead_after_ms;
        if (timeout_ms >= 0) wait = std::min(wait, milliseconds_left(deadline));
        ServerFrame f;
        std::string why;
        const Got got = next_frame(f, wait, why);
        if (got == Got::failed) return lost_in_receive(why, error);
        // answer_kept has just found nothing queued for h, so handing a new message over directly
        // cannot overtake an older one.
        if (got == Got::frame) {
            // The usual case: straight from the receive buffer to the host's.
            if (f.kind == KIND_MESSAGE && f.handle == h && pending)
                return deliver(f.sender, f.type, f.length, f.data, f.size, sender, type, buffer,
                               capacity, length, error);
            if (!take_unasked(f, why)) {
                if (f.kind != KIND_REFUSED) return lost_in_receive(why, error);
                refused(why);
                error = lost_text_;
                return QLXNET_ERR_LOST;
            }
            expired = timeout_ms >= 0 && Clock::now() >= deadline;
            continue;
        }
        // Checked before the time-out, so when both limits have passed the host learns of the lost
        // connection and not merely of a missing message.
        if (Clock::now() - last_heard_ >= std::chrono::milliseconds(config_.dead_after_ms))
            return lost_in_receive("nothing from the server for " +
                                       std::to_string(config_.dead_after_ms) + " ms",
                                   error);
        if (timeout_ms >= 0 && Clock::now() >= deadline) {
            error = "no message within " + std::to_string(timeout_ms) + " ms";
            return QLX_ADAPTER_NO_MESSAGE;
        }
    }
}

}  // namespace qlx_netadapter
