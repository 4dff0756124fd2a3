/*
 * Runs one client's connection from handshake to close and carries its requests to the adapter.
 * Bytes read gather in in_, are cut into frames, checked against the phase and served; replies and
 * the probe's messages are built in pending_, which flush swaps with writing_ to send. The phase
 * moves from hello through auth, skipped without a token, to ready; a refusal makes it closing,
 * and stop makes it closed and releases what the session holds. Timers poll the probe, send
 * keep-alives and enforce the time limits. No lock guards this state, so the handlers must run one
 * at a time.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto.h"
#include "protocol_table.h"
#include "server_log.h"
#include "wire.h"

namespace qlx_server {

using namespace qlx_remote;
using qlx_os::random_bytes;
using std::chrono::milliseconds;
using std::chrono::seconds;

namespace {

// Pushes stop once this much is waiting for the client: the probe's
// messages then wait in the real adapter instead of in the server's memory.
const size_t HIGH_WATER = 4u * 1024u * 1024u;
// Caps what one connection may pass on in a round, so that a busy one does not keep the others and
// the socket waiting. What is left comes with the next drain.
const size_t MAX_MESSAGES_PER_DRAIN = 64;
const milliseconds POLL_PERIOD(2);
const seconds KEEPALIVE_PERIOD(2);
// The watchdog's closing message spells out 10 s, so the two must change together.
const seconds HANDSHAKE_LIMIT(10);
// A refused client that does not take the refusal within this is dropped
// without it: the probe must not stay held by a client that stopped reading.
const seconds REFUSAL_LIMIT(2);

std::string text_of(const TextView& t) { return std::string(t.data ? t.data : "", t.size); }

std::string hex32(uint32_t v) {
    char text[12];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The client learns why an upload failed but not where the server keeps
// its files: those paths stay in the server's log.
const char STORE_FAILED[] = "the server could not store the image (its log says why)";

// The adapter's text with the stored image's path put back as the name the
// client sent.
std::string without_path(std::string text, const std::string& path, const std::string& sent) {
    // An empty path would be found at every position, and the loop below would insert the name
    // without end.
    if (path.empty()) return text;
    const std::string name = sent.empty() ? "the image" : sent;
    // The search goes on behind the inserted name, so a name that itself contains the path is not
    // replaced again. With the path /tmp/a and the sent name x.bin, "cannot read /tmp/a" becomes
    // "cannot read x.bin".
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path, at + name.size()))
        text.replace(at, path.size(), name);
    return text;
}


}  // namespace

// pending_ has room beyond HIGH_WATER because the limit is tested before a frame is built: one
// begun a byte below it may still need MAX_FRAME more. writing_ has the same size since flush
// swaps the two. The timers take their executor from socket_, which must therefore be declared
// before them.
Session::Session(asio::ip::tcp::socket socket, std::string peer, RealAdapter& adapter,
                 const SessionSettings& settings, std::function<void()> ended)
    : socket_(std::move(socket)), peer_(std::move(peer)), adapter_(adapter), settings_(settings),
      ended_(std::move(ended)), in_(2 * MAX_FRAME), pending_(HIGH_WATER + 2 * MAX_FRAME),
      writing_(HIGH_WATER + 2 * MAX_FRAME), poll_timer_(socket_.get_executor()),
      keepalive_timer_(socket_.get_executor()), watchdog_timer_(socket_.get_executor()) {}

// The session must already be held by a shared_ptr, because the read and the timers started here
// call shared_from_this.
void Session::start() {
    asio::error_code ignored;
    socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    socket_.set_option(asio::socket_base::keep_alive(true), ignored);
    started_ = last_heard_ = std::chrono::steady_clock::now();
    log_line("client " + peer_ + " connected");
    resume_reading();
    arm_poll();
    arm_keepalive();
    arm_watchdog();
}

// The body runs once. The phase is set first, so handlers that the closing and cancelling below
// still bring in find the session closed and return.
void Session::stop(const std::string& why) {
    if (phase_ == Phase::closed) return;
    phase_ = Phase::closed;
    asio::error_code ignored;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    poll_timer_.cancel();
    keepalive_timer_.cancel();
    watchdog_timer_.cancel();
    close_probe_connections();
    image_.remove();
    const auto lasted = std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - started_);
    log_line("client " + peer_ + " gone after " + std::to_string(lasted.count()) + " s: " + why);
    if (ended_) {
        // The callback is moved to a local before the call: it cannot run a second time, and it
        // does not depend on ended_ while the owner lets go of the session from inside it.
        std::function<void()> ended;
        ended.swap(ended_);
        ended();
    }
}

// The adapter's result is dropped, as the client can no longer be told. Emptying both lists makes
// a second call harmless.
void Session::close_probe_connections() {
    for (uint32_t h : handles_) {
        if (adapter_.entry.BRQ_IO_Close) adapter_.entry.BRQ_IO_Close(h);
        log_line("closed the probe connection " + hex32(h) + " of " + peer_);
    }
    handles_.clear();
    failed_handles_.clear();
}

void Session::read_more() {
    if (phase_ == Phase::closed) return;
    // The handler's copy keeps the session, and with it the buffer asio reads into, alive until
    // the read has ended.
    auto self = shared_from_this();
    socket_.async_read_some(asio::buffer(in_.tail(MAX_FRAME), MAX_FRAME),
                            [self](const asio::error_code& ec, size_t n) {
                                // Cleared before on_read, whose call to resume_reading would
                                // otherwise see a read still running and start none.
                                self->reading_ = false;
                                self->on_read(ec, n);
                            });
}

void Session::on_read(const asio::error_code& ec, size_t n) {
    if (phase_ == Phase::closed) return;
    if (ec) {
        stop(ec == asio::error::eof ? "closed by the client" : "connection failed: " + ec.message());
        return;
    }
    in_.commit(n);
    // Any bytes count, keep-alives included, so the idle limit measures silence and not the lack
    // of requests.
    last_heard_ = std::chrono::steady_clock::now();
    process_frames();
    resume_reading();
}

bool Session::backed_up() const { return pending_.size() >= HIGH_WATER; }

// Keeps at most one read outstanding. It is called after each read and each write, so reading that
// stopped at a full pending_ starts again once flush has swapped that buffer away.
void Session::resume_reading() {
    if (reading_ || backed_up() || phase_ == Phase::closed || phase_ == Phase::closing) return;
    reading_ = true;
    read_more();
}

// Serves every complete frame in in_ and leaves a partial one for the next read. If a header
// announces 100 bytes and 60 have come, the loop stops without consuming that header, and the
// frame is decoded from its start next time.
void Session::process_frames() {
    size_t at = 0;
    // Replies wait while the client reads none: requests then stay unread
    // in the socket instead of their replies piling up here.
    while (phase_ != Phase::closed && phase_ != Phase::closing && !backed_up() &&
           in_.size() - at >= HEADER_SIZE) {
        // The header is judged before its payload is there, so a length over the limit is refused
        // at once instead of being waited for.
        const FrameHeader header = decode_header(in_.data() + at);
        if (const char* why = header_problem(header, Sender::client)) {
            protocol_error(std::string(why) + " (kind " + hex32(header.kind) + ", " +
                           std::to_string(header.length) + " bytes)");
            break;
        }
        if (in_.size() - at - HEADER_SIZE < header.length) break;
        Request request;
        if (const char* why = decode_request(header, in_.data() + at + HEADER_SIZE, request)) {
            protocol_error(std::string(why) + " (" + kind_name(header.kind) + ")");
            break;
        }
        handle(header, request);
        at += HEADER_SIZE + header.length;
    }
    // Requests point into in_, so its bytes are given up only here, when the handlers are done
    // with them.
    in_.consume(at);
    // The probe's messages are queued behind the replies, so that one write can carry both.
    drain_probe();
    flush();
}

void Session::handle(const FrameHeader& header, const Request& request) {
    // Accepted in every phase, even before HELLO; on_read has already noted the sign of life.
    if (header.kind == KIND_KEEPALIVE) return;
    switch (phase_) {
    case Phase::hello:
        if (header.kind != KIND_HELLO) return protocol_error("the first frame is not HELLO");
        return on_hello(request);
    case Phase::auth:
        if (header.kind != KIND_AUTH) return protocol_error("AUTH expected after WELCOME");
        return on_auth(request);
    case Phase::ready:
        if (header.kind == KIND_HELLO || header.kind == KIND_AUTH)
            return protocol_error(std::string(kind_name(header.kind)) + " after the handshake");
        // LOAD is answered after its last byte, so another request served in between would get its
        // reply ahead of LOAD's.
        if (loading_ && header.kind != KIND_IMAGE_DATA)
            return protocol_error(std::string(kind_name(header.kind)) + " during an image upload");
        return serve(request);
    default:
        return;
    }
}

void Session::on_hello(const Request& request) {
    if (request.magic != PROTOCOL_MAGIC) return protocol_error("not a qlxnet client");
    if (request.version != PROTOCOL_VERSION)
        return refuse(REFUSED_VERSION, "protocol version " + std::to_string(request.version) +
                                           " is not served; this server speaks version " +
                                           std::to_string(PROTOCOL_VERSION));
    // decode_request has made sure that data holds NONCE_SIZE bytes.
    std::memcpy(nonces_.client, request.data, NONCE_SIZE);
    std::string why;
    // Both proofs are made over the two nonces, so a new server nonce keeps a proof from an
    // earlier session from matching in this one.
    if (!random_bytes(nonces_.server, NONCE_SIZE, why)) return refuse(REFUSED_PROTOCOL, why);
    FrameWriter w(frame_room(), MAX_FRAME, KIND_WELCOME);
    w.u32(PROTOCOL_VERSION);
    w.u32(settings_.token.empty() ? AUTH_NONE : AUTH_HMAC_SHA256);
    w.bytes(nonces_.server, NONCE_SIZE);
    commit_frame(w.finish());
    if (settings_.token.empty()) {
        phase_ = Phase::ready;
        log_line("client " + peer_ + " ready (no token required)");
    } else {
        phase_ = Phase::auth;
    }
}

void Session::on_auth(const Request& request) {
    uint8_t expected[PROOF_SIZE];
    uint8_t ours[PROOF_SIZE];
    std::string why;
    // The server's own proof is made here but sent only after the client's has matched: a client
    // without the token receives nothing derived from it.
    if (!make_proof(settings_.token, nonces_, Prover::client, expected, why) ||
        !make_proof(settings_.token, nonces_, Prover::server, ours, why))
        return refuse(REFUSED_PROTOCOL, why);
    if (!proofs_equal(expected, request.data)) {
        log_line("client " + peer_ + " gave a wrong token proof");
        return refuse(REFUSED_TOKEN, "the token was refused");
    }
    FrameWriter w(frame_room(), MAX_FRAME, KIND_AUTH_OK);
    w.bytes(ours, PROOF_SIZE);
    commit_frame(w.finish());
    phase_ = Phase::ready;
    log_line("client " + peer_ + " ready (token proven)");
}

bool Session::owns(uint32_t handle) const {
    return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

// The handle must leave failed_handles_ too: if the adapter gives the same number to a later
// connection, drain_probe would skip that one.
void Session::forget(uint32_t handle) {
    handles_.erase(std::remove(handles_.begin(), handles_.end(), handle), handles_.end());
    failed_handles_.erase(std::remove(failed_handles_.begin(), failed_handles_.end(), handle),
                          failed_handles_.end());
}

void Session::reply_result(uint16_t kind, int32_t result, const std::string& error) {
    FrameWriter w(frame_room(), MAX_FRAME, kind);
    w.i32(result);
    w.text(error.c_str());
    commit_frame(w.finish());
}

// Call it right after the adapter call it reports on, since another call could replace the
// adapter's error text. Result 0 gives an empty text even for an absent entry point, which
// serve_close relies on.
std::string Session::error_of(int32_t result, bool present, const char* entry_point) const {
    if (result == 0) return std::string();
    return present ? adapter_.error_text() : missing_in_server(entry_point);
}

void Session::serve(const Request& q) {
    using Handler = void (Session::*)(const Request&);
    // A request kind without a row here ends the session with a protocol error, so a new kind
    // needs one.
    static const struct {
        uint16_t kind;
        Handler handler;
    } HANDLERS[] = {
        {KIND_OPEN, &Session::serve_open},
        {KIND_CREATE, &Session::serve_create},
        {KIND_CLOSE, &Session::serve_close},
        {KIND_FEATURES, &Session::serve_features},
        {KIND_LOAD, &Session::start_load},
        {KIND_IMAGE_DATA, &Session::serve_image_data},
        {KIND_STATE, &Session::serve_state},
        {KIND_SEND, &Session::serve_send},
        {KIND_RECEIVE_READY, &Session::serve_receive_ready},
        {KIND_LOCAL_ID, &Session::serve_local_id},
        {KIND_FIRMWARE_VERSION, &Session::serve_firmware_version},
        {KIND_ADAPTER_VERSION, &Session::serve_adapter_version},
        {KIND_ADAPTER_STATUS, &Session::serve_adapter_status},
    };
    // A client reaches only the connections it opened itself.
    const KindInfo* kind = find_kind(q.kind);
    // This one test covers every kind marked as taking a handle, so the handlers pass q.handle to
    // the adapter without testing it again.
    if (kind && kind->takes_handle && !owns(q.handle)) return refuse_foreign_handle(q);
    for (const auto& row : HANDLERS)
        if (row.kind == q.kind) return (this->*row.handler)(q);
    protocol_error(std::string("unexpected ") + kind_name(q.kind));
}

void Session::refuse_foreign_handle(const Request& q) {
    // Not null: serve comes here only after finding the same kind in the table.
    const KindInfo* request = find_kind(q.kind);
    if (request->foreign_handle_ends_session)
        return protocol_error(std::string(request->name) + " on a connection not opened here");
    // The refusal travels as the request's normal reply kind, whose own table row says how to lay
    // it out; that row must exist.
    const uint16_t reply = static_cast<uint16_t>(q.kind | REPLY);
    FrameWriter w(frame_room(), MAX_FRAME, reply);
    write_foreign_handle_reply(
        w, *find_kind(reply),
        ("no open probe connection " + hex32(q.handle) + " in this session").c_str());
    commit_frame(w.finish());
}

void Session::serve_open(const Request& q) {
    const auto open = adapter_.entry.BRQ_IO_Open;
    uint32_t h = 0;
    // An absent entry point counts as result -1, which makes error_of name it in the reply. The
    // other handlers that start from -1 work the same way.
    const int32_t r =
        open ? open(text_of(q.location).c_str(), text_of(q.adapter_name).c_str(), &h) : -1;
    adopt_handle(q, r, h, error_of(r, open, "BRQ_IO_Open"));
}

void Session::serve_create(const Request& q) {
    const auto create = adapter_.entry.BRQ_IO_Create;
    uint32_t h = 0;
    const int32_t r = create ? create(q.create_first, q.create_second, &h) : -1;
    adopt_handle(q, r, h, error_of(r, create, "BRQ_IO_Create"));
}

// The shared tail of OPEN and CREATE: a new handle is the client's own.
void Session::adopt_handle(const Request& q, int32_t r, uint32_t h, const std::string& error) {
    if (r == 0) {
        // From here on owns accepts the handle, drain_probe polls it and stop closes it.
        handles_.push_back(h);
        log_line("client " + peer_ + " opened the probe connection " + hex32(h) +
                 (q.kind == KIND_OPEN ? " (" + text_of(q.location) + ")" : std::string()));
    }
    FrameWriter w(frame_room(), MAX_FRAME, q.kind | REPLY);
    w.i32(r);
    w.u32(r == 0 ? h : 0);
    w.text(error.c_str());
    commit_frame(w.finish());
}

void Session::serve_close(const Request& q) {
    const auto close = adapter_.entry.BRQ_IO_Close;
    // Without a close entry point the result is 0 and the reply carries no error. The handle is
    // forgotten in either case, even when the adapter reports a failure, so stop does not close it
    // again.
    const int32_t r = close ? close(q.handle) : 0;
    forget(q.handle);
    log_line("client " + peer_ + " closed the probe connection " + hex32(q.handle));
    reply_result(KIND_CLOSE | REPLY, r, error_of(r, close, "BRQ_IO_Close"));
}

void Session::serve_features(const Request& q) {
    const auto features = adapter_.entry.BRQ_IO_Get_Feature_Array;
    // Zeroed, so that bytes the adapter counts but does not write reach the client as zeros and
    // not as old stack contents.
    uint8_t words[MAX_FEATURE_BYTES] = {};
    uint32_t count = 0;
    const int32_t r = features ? features(q.handle, words, q.capacity, &count) : -1;
    // The adapter may report more than it was given room for: with a capacity of 8 and a count of
    // 20, 8 bytes go out.
    if (count > q.capacity) count = q.capacity;
    FrameWriter w(frame_room(), MAX_FRAME, KIND_FEATURES | REPLY);
    w.i32(r);
    w.u32(r == 0 ? count : 0);
    w.bytes(words, r == 0 ? count : 0);
    w.text(error_of(r, features, "BRQ_IO_Get_Feature_Array").c_str());
    commit_frame(w.finish());
}

void Session::serve_state(const Request& q) {
    const auto get_state = adapter_.entry.BRQ_IO_Get_State;
    void* block = nullptr;
    const int32_t state = get_state ? get_state(q.handle, &block) : 0;
    FrameWriter w(frame_room(), MAX_FRAME, KIND_STATE | REPLY);
    w.i32(state);
    // Only whether there is a block is passed on, as its address means nothing in the client's
    // process.
    w.u32(block ? 1 : 0);
    commit_frame(w.finish());
}

void Session::serve_send(const Request& q) {
    const auto send_v2 = adapter_.entry.BRQ_IO_Send_V2;
    const auto send = adapter_.entry.BRQ_IO_Send;
    uint32_t sent = 0;
    int32_t r = -1;
    const uint32_t length = static_cast<uint32_t>(q.size);
    // The V2 call is preferred because it reports how much was sent. With the other one success
    // stands for the whole length: for 100 bytes, result 0 reports 100 and any other result 0.
    if (send_v2) {
        r = send_v2(q.handle, q.peer, q.type, q.data, length, &sent);
    } else if (send) {
        r = send(q.handle, q.peer, q.type, q.data, length);
        sent = r == 0 ? length : 0;
    }
    FrameWriter w(frame_room(), MAX_FRAME, KIND_SEND | REPLY);
    w.i32(r);
    w.u32(sent);
    w.text(error_of(r, send_v2 || send, "BRQ_IO_Send").c_str());
    commit_frame(w.finish());
}

void Session::serve_receive_ready(const Request& q) {
    const auto receive_ready = adapter_.entry.BRQ_IO_Receive_Ready;
    const int32_t r = receive_ready ? receive_ready(q.handle, q.ready_value) : -1;
    reply_result(KIND_RECEIVE_READY | REPLY, r, error_of(r, receive_ready, "BRQ_IO_Receive_Ready"));
}

void Session::serve_local_id(const Request& q) {
    const auto local_id = adapter_.entry.BRQ_IO_Local_Id;
    uint32_t id = 0;
    const int32_t r = local_id ? local_id(q.handle, &id) : -1;
    FrameWriter w(frame_room(), MAX_FRAME, KIND_LOCAL_ID | REPLY);
    w.i32(r);
    w.u32(id);
    w.text(error_of(r, local_id, "BRQ_IO_Local_Id").c_str());
    commit_frame(w.finish());
}

void Session::serve_firmware_version(const Request& q) {
    const auto firmware_version = adapter_.entry.BRQ_IO_Get_Firmware_Version;
    // The real adapter is told no size; it gets far more room than the
    // 127 characters that go on.
    std::vector<char> text(4096, '\0');
    const int32_t r = firmware_version ? firmware_version(q.handle, text.data()) : -1;
    // Ends the text inside the buffer even if the adapter filled all 4096 bytes.
    text.back() = '\0';
    FrameWriter w(frame_room(), MAX_FRAME, KIND_FIRMWARE_VERSION | REPLY);
    w.i32(r);
    w.text(text.data(), MAX_VERSION_TEXT);
    w.text(error_of(r, firmware_version, "BRQ_IO_Get_Firmware_Version").c_str());
    commit_frame(w.finish());
}

void Session::serve_adapter_version(const Request&) {
    const auto get_version = adapter_.entry.BRQ_Get_Version;
    const char* text = get_version ? get_version() : nullptr;
    FrameWriter w(frame_room(), MAX_FRAME, KIND_ADAPTER_VERSION | REPLY);
    // Tells a client that gets an empty text whether the adapter gave one at all.
    w.u32(text ? 1 : 0);
    w.text(text);
    commit_frame(w.finish());
}

void Session::serve_adapter_status(const Request&) {
    const auto get_status = adapter_.entry.BRQ_Get_Status;
    FrameWriter w(frame_room(), MAX_FRAME, KIND_ADAPTER_STATUS | REPLY);
    w.i32(get_status ? get_status() : 3);
    commit_frame(w.finish());
}

void Session::start_load(const Request& q) {
    std::string why;
    load_error_.clear();
    // The client sends the image right behind LOAD, so a failure here is
    // answered only once its bytes have gone by.
    load_name_ = text_of(q.file_name);
    if (!image_.create(load_name_, why)) {
        log_line("client " + peer_ + ": " + why);
        load_error_ = STORE_FAILED;
    }
    // Until finish_load clears this, handle lets through just IMAGE_DATA and keep-alives, and
    // drain_probe leaves the probe's messages in the adapter.
    loading_ = true;
    load_handle_ = q.handle;
    load_feature_ = q.feature;
    load_size_ = q.image_size;
    load_received_ = 0;
    // An empty image has no last chunk to finish the load, so it is finished here.
    if (load_size_ == 0) finish_load();
}

void Session::serve_image_data(const Request& q) {
    if (!loading_) return protocol_error("IMAGE_DATA without LOAD");
    // Chunks must follow one another without gap or overlap. With 100 bytes announced and 60
    // received, the next must start at 60 and hold at most 40. The subtraction cannot wrap,
    // because this test keeps load_received_ from passing load_size_.
    if (q.offset != load_received_ || q.size > load_size_ - load_received_)
        return protocol_error("IMAGE_DATA out of order or past the announced size");
    std::string why;
    // After a first failure the bytes are still counted but no longer written, so the upload
    // reaches its end and gets its one reply.
    if (load_error_.empty() && !image_.write(q.data, q.size, why)) {
        log_line("client " + peer_ + ": " + why);
        load_error_ = STORE_FAILED;
    }
    load_received_ += static_cast<uint32_t>(q.size);
    if (load_received_ == load_size_) finish_load();
}

void Session::finish_load() {
    loading_ = false;
    std::string why;
    int32_t r = -1;
    std::string error;
    // An earlier storage failure comes first, so the adapter is not handed an incomplete image.
    // Otherwise the file is closed before the adapter gets its path.
    if (!load_error_.empty()) {
        error = load_error_;
    } else if (!image_.close(why)) {
        log_line("client " + peer_ + ": " + why);
        error = STORE_FAILED;
    } else if (!adapter_.entry.BRQ_IO_Load_Application) {
        error = missing_in_server("BRQ_IO_Load_Application");
    } else {
        r = adapter_.entry.BRQ_IO_Load_Application(load_handle_, image_.path().c_str(), load_feature_);
        if (r != 0) {
            error = adapter_.error_text();
            // Logged before without_path changes the text, so the log keeps the real path.
            log_line("client " + peer_ + ": the adapter did not load " + image_.path() + ": " +
                     error);
            error = without_path(error, image_.path(), load_name_);
        }
    }
    log_line("client " + peer_ + " loaded an image of " + std::to_string(load_size_) +
             " bytes: result " + std::to_string(r));
    // Removed after success and failure alike: the adapter must be done with the file when its
    // load call returns.
    image_.remove();
    FrameWriter w(frame_room(), MAX_FRAME, KIND_LOAD | REPLY);
    w.i32(r);
    w.text(error.c_str());
    commit_frame(w.finish());
}

// Queues the refusal behind the replies already waiting and stops taking requests. The socket
// stays open until flush finds everything sent or the watchdog gives up, so callers must return
// without queueing more.
void Session::refuse(uint32_t code, const std::string& text) {
    FrameWriter w(frame_room(), MAX_FRAME, KIND_REFUSED);
    w.u32(code);
    w.text(text.c_str());
    commit_frame(w.finish());
    log_line("client " + peer_ + " refused: " + text);
    phase_ = Phase::closing;
    closing_since_ = std::chrono::steady_clock::now();
    flush();
}

void Session::protocol_error(const std::string& why) {
    refuse(REFUSED_PROTOCOL, "protocol error: " + why);
}

// Nothing written here counts until commit_frame, so a frame can be begun and dropped, as
// drain_probe does when there is no message.
uint8_t* Session::frame_room() { return pending_.tail(MAX_FRAME); }

void Session::commit_frame(size_t size) {
    pending_.commit(size);
    // arm_keepalive compares this count to see whether the line was quiet.
    if (size) ++frames_written_;
}

void Session::drain_probe() {
    if (phase_ != Phase::ready || loading_ || !adapter_.entry.BRQ_IO_Receive) return;
    for (uint32_t h : handles_) {
        if (std::find(failed_handles_.begin(), failed_handles_.end(), h) != failed_handles_.end())
            continue;
        for (size_t i = 0; i < MAX_MESSAGES_PER_DRAIN && pending_.size() < HIGH_WATER; ++i) {
            FrameWriter w(frame_room(), MAX_FRAME, KIND_MESSAGE);
            w.u32(h);
            // Sender, type and length stand before the message but are known only after the
            // receive. Their 12 bytes are set aside and filled in below, which lets the adapter
            // write the message straight into the outgoing buffer.
            uint8_t* fields = w.reserve(12);
            uint8_t* bytes = w.reserve(MAX_MESSAGE);
            uint32_t sender = 0, type = 0, length = 0;
            const int32_t r = adapter_.entry.BRQ_IO_Receive(h, &sender, &type, bytes, MAX_MESSAGE, &length, 0);
            if (r == QLX_ADAPTER_NO_MESSAGE) break;
            if (r != 0) {
                const std::string error = adapter_.error_text();
                // Starts again in the same room, over the message frame that was not committed.
                FrameWriter f(frame_room(), MAX_FRAME, KIND_RECEIVE_FAILED);
                f.u32(h);
                f.i32(r);
                f.text(error.c_str());
                commit_frame(f.finish());
                // The connection is no longer polled, so its failure is reported once, yet it
                // stays in handles_ and the client can still close it.
                failed_handles_.push_back(h);
                log_line("the probe connection " + hex32(h) + " failed a receive (" +
                         std::to_string(r) + "): " + error);
                break;
            }
            put_le32(fields, sender);
            put_le32(fields + 4, type);
            put_le32(fields + 8, length);
            // Gives back the unused room: a message of 100 bytes returns MAX_MESSAGE - 100. For a
            // length over MAX_MESSAGE nothing is returned, while the length field keeps the
            // adapter's full number.
            w.shrink(MAX_MESSAGE - std::min(length, MAX_MESSAGE));
            commit_frame(w.finish());
        }
    }
}

void Session::flush() {
    // Two writes on one socket could mix their bytes, so new frames gather in pending_ until
    // on_written calls for the next flush.
    if (write_active_ || phase_ == Phase::closed) return;
    if (pending_.empty()) {
        // Nothing is queued and no write is running, so the refusal has gone out and the session
        // can end.
        if (phase_ == Phase::closing) stop("refused");
        return;
    }
    // asio needs the bytes to stay in place until the write is done. writing_ was emptied by
    // on_written, so pending_ starts empty after the swap.
    writing_.swap(pending_);
    write_active_ = true;
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(writing_.data(), writing_.size()),
                      [self](const asio::error_code& ec, size_t) { self->on_written(ec); });
}

void Session::on_written(const asio::error_code& ec) {
    // Cleared before process_frames, whose flush would otherwise return without sending.
    write_active_ = false;
    writing_.clear();
    if (phase_ == Phase::closed) return;
    if (ec) return stop("connection failed while writing: " + ec.message());
    // Room again: requests held back are served, what the probe sent
    // meanwhile can go, and reading goes on.
    if (phase_ != Phase::closing) process_frames();
    else flush();
    resume_reading();
}

void Session::arm_poll() {
    auto self = shared_from_this();
    poll_timer_.expires_after(POLL_PERIOD);
    poll_timer_.async_wait([self](const asio::error_code& ec) {
        if (ec || self->phase_ == Phase::closed) return;
        // During a write the draining is left to on_written, so a slow client is not sent messages
        // faster than it takes them.
        if (!self->write_active_) {
            self->drain_probe();
            self->flush();
        }
        self->arm_poll();
    });
}

void Session::arm_keepalive() {
    auto self = shared_from_this();
    keepalive_timer_.expires_after(KEEPALIVE_PERIOD);
    keepalive_timer_.async_wait([self](const asio::error_code& ec) {
        if (ec || self->phase_ == Phase::closed) return;
        // Re-armed in every phase: a handshake slower than one period must
        // still get keep-alives once the session is ready. Only a quiet
        // line needs one: any frame shows the server is there.
        if (self->phase_ == Phase::ready && self->frames_written_ == self->frames_at_keepalive_) {
            FrameWriter w(self->frame_room(), MAX_FRAME, KIND_KEEPALIVE);
            self->commit_frame(w.finish());
            self->flush();
        }
        // Taken after the keep-alive was counted: if 7 frames were written at both checks, one is
        // sent and 8 is stored, so the next quiet period sends another.
        self->frames_at_keepalive_ = self->frames_written_;
        self->arm_keepalive();
    });
}

void Session::arm_watchdog() {
    auto self = shared_from_this();
    // The limits are tested on this tick, so they act up to about 200 ms late: a handshake ends
    // after 10 to 10.2 s.
    watchdog_timer_.expires_after(milliseconds(200));
    watchdog_timer_.async_wait([self](const asio::error_code& ec) {
        if (ec || self->phase_ == Phase::closed) return;
        const auto now = std::chrono::steady_clock::now();
        if ((self->phase_ == Phase::hello || self->phase_ == Phase::auth) &&
            now - self->started_ > HANDSHAKE_LIMIT)
            return self->stop("no handshake within 10 s");
        if (self->phase_ == Phase::closing && now - self->closing_since_ > REFUSAL_LIMIT)
            return self->stop("refusal not taken");
        if (self->phase_ == Phase::ready && self->settings_.max_idle_seconds &&
            now - self->last_heard_ > seconds(self->settings_.max_idle_seconds)) {
            self->refuse(REFUSED_IDLE, "idle for more than " +
                                           std::to_string(self->settings_.max_idle_seconds) + " s");
            if (self->phase_ == Phase::closed) return;
        }
        // Re-armed after an idle refusal as well, because this timer also enforces REFUSAL_LIMIT
        // while the session is closing.
        self->arm_watchdog();
    });
}

}  // namespace qlx_server
