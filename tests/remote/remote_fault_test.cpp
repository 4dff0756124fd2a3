// Faults around the network adapter: the server killed while the library
// serves a call of the probe, and servers that answer with frames a real
// one never sends.
#include <asio.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "client.h"
#include "remote/adapter_api.h"
#include "remote/raw_client.h"
#include "remote/remote_fixture.h"
#include "support/probe_objects.h"
#include "wire.h"

using namespace remote_test;
using namespace qlx_remote;

namespace {

// A handler receives only the connection and its argument, so the server to kill reaches it
// through this global. It is set just around the call under test, and while it is null the handler
// simply returns its argument.
ServerProcess* server_to_kill = nullptr;

// Runs in the host while the probe waits for the answer. The server is gone before the handler
// returns, so the answer has no connection left to travel on.
void* QLX_CALL kill_server_and_answer(EmuConnection*, void* args) {
    if (server_to_kill) server_to_kill->kill();
    static uint32_t result;
    result = *static_cast<uint32_t*>(args);
    return &result;
}
int32_t QLX_CALL xdr_word(XdrStream* x, void* o) { return xdr_u_int(x, o); }
QLX_PROCEDURE_TABLE(1) killer = {1, {{kill_server_and_answer, xdr_word, 4, xdr_u_int, 4}}};

class Fault : public RemoteTest {};

// Accepts one client, reads its HELLO, answers with the given bytes and
// holds the line until the client goes (or 10 s pass), sending a keep-alive
// every keepalive_ms when that is not 0.
class FakeServer {
public:
    // The socket listens and the port is known before the thread starts. address() is thus valid
    // as soon as the object exists, and a client that connects before serve reaches its accept
    // waits in the queue.
    explicit FakeServer(Bytes answer, int keepalive_ms = 0)
        : acceptor_(io_), answer_(std::move(answer)), keepalive_ms_(keepalive_ms) {
        const asio::ip::tcp::endpoint where(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(where.protocol());
        acceptor_.bind(where);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] { serve(); });
    }
    // The join waits until serve has seen the client go or its 10 s have run out. The tests
    // declare the client after the server, so that it is destroyed first and the wait stays short.
    ~FakeServer() {
        asio::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        asio::error_code ec;
        asio::ip::tcp::socket s(io_);
        acceptor_.accept(s, ec);
        if (ec) return;
        // A header and the 40-byte payload of HELLO. The read does not return until all of it is
        // in or the connection fails, so the answer does not overtake the HELLO.
        uint8_t hello[HEADER_SIZE + 40];
        asio::read(s, asio::buffer(hello), ec);
        // An empty answer stands for a server that closes at once; the closed socket then keeps
        // the loop below from running.
        if (!answer_.empty()) asio::write(s, asio::buffer(answer_), ec);
        else s.close(ec);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Due at once, so the first keep-alive goes out as soon as the loop finds nothing to read.
        // Later ones are reckoned from the time the last was due rather than sent, so the 5 ms
        // sleeps do not add up to a slower rate.
        auto next_keepalive = std::chrono::steady_clock::now();
        const Bytes keepalive = frame(KIND_KEEPALIVE, {});
        uint8_t sink[256];
        while (!ec && s.is_open() && std::chrono::steady_clock::now() < end) {
            // Non-blocking, so that a silent client cannot hold up the keep-alives or the 10 s
            // limit. What the client sends is read and dropped.
            s.non_blocking(true, ec);
            s.read_some(asio::buffer(sink), ec);
            // Only this error means that the client is still there, so it alone is cleared. Any
            // other, the end of the stream included, ends the loop.
            if (ec == asio::error::would_block) {
                ec.clear();
                if (keepalive_ms_ && std::chrono::steady_clock::now() >= next_keepalive) {
                    asio::write(s, asio::buffer(keepalive), ec);
                    next_keepalive += std::chrono::milliseconds(keepalive_ms_);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    Bytes answer_;
    int keepalive_ms_;
    std::thread thread_;
    unsigned short port_ = 0;
};

}  // namespace

TEST_F(Fault, TheServerKilledWhileTheHostServesACallEndsTheCall) {
    EmuConnection c = {};
    ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &c));
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&killer), "killer", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection local = EMU_local_interface("killer", &c);
    EmuConnection caller = EMU_load_interface("caller", &c, 0);
    ASSERT_EQ(4, caller.id);
    // The word 12 in XDR byte order.
    e2e::Bytes argument = {0, 0, 0, 12};
    qlx_test::CallerArgs a = {local.id, 0, 1, 4, argument.data()};
    qlx_test::CallerResult r = {};
    server_to_kill = server_.get();
    std::string out;
    uint32_t status = 0;
    {
        // The reason for the loss is checked in what is printed to standard output. The block ends
        // the capture before the checks, so their own messages are not caught in it.
        e2e::StdoutCapture capture;
        status = clnt_call(&caller, 0, qlx_test::xdr_caller_args, &a, qlx_test::xdr_caller_result,
                           &r, 25);
        out = capture.text();
    }
    server_to_kill = nullptr;
    // Any failure status will do here; the printed text shows that it was the lost connection.
    EXPECT_NE(0u, status);
    EXPECT_NE(std::string::npos, out.find("connection to the probe server " + address_ + " lost during"))
        << out;
    // The disconnect gives its usual 3 even though the server is gone.
    EXPECT_EQ(3, EMU_disconnect(&c));

    // The next connect after a restart works.
    start_server({});
    ASSERT_NE(0, server_->port());
    c = {};
    ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &c));
    EmuConnection echo = EMU_load_interface("echo", &c, 0);
    uint32_t in = 3, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &in, xdr_u_int, &answer, 25));
    EXPECT_EQ(3u, answer);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

TEST_F(Fault, FramesNoServerSendsEndTheConnection) {
    // Just a header that announces 16777215 bytes, with no payload behind it. The error has to
    // come from the header alone: an adapter that waited for the payload would report something
    // else.
    Bytes oversized(HEADER_SIZE);
    encode_header(oversized.data(), KIND_MESSAGE, 0x00ffffff);
    Bytes welcome = frame(KIND_WELCOME, join({u32_field(1), u32_field(0), Bytes(32, 0)}));
    // 4 + 4 + 28 = 36 bytes where a WELCOME has 40. The header gives the true length, so the frame
    // arrives whole and it is the fields that run out.
    Bytes cut_welcome = frame(KIND_WELCOME, join({u32_field(1), u32_field(0), Bytes(28, 0)}));
    const struct {
        const char* name;
        Bytes answer;
        std::string text;
    } rows[] = {
        {"unknown kind", frame(0x7777, {}), "protocol error: unknown frame kind"},
        {"oversized", oversized, "protocol error: frame longer than its kind allows"},
        {"a client's kind", frame(KIND_OPEN, {}), "protocol error: frame kind sent by the wrong side"},
        {"a reply nobody asked for", frame(KIND_OPEN | REPLY, join({u32_field(0), u32_field(1), text_field("")})),
         "protocol error: OPEN reply out of order"},
        {"cut short", cut_welcome, "protocol error: frame shorter than its fields (WELCOME)"},
        {"closed at once", {}, "the server closed the connection"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeServer fake(row.answer);
        // Each row has a server on a port of its own, so the variable is set anew before the
        // adapter is loaded and opened.
        e2e::set_environment("QLXNET_SERVER", fake.address().c_str());
        AdapterApi api;
        ASSERT_NE(nullptr, api.module);
        uint32_t h = 0;
        // A failure before the handshake is done gives -21; the case after the loop, which gets
        // past it, gives -23.
        EXPECT_EQ(-21, api.open(EMULATOR, "brq_io", &h));
        EXPECT_EQ("connection to the probe server " + fake.address() +
                      " lost during the handshake: " + row.text,
                  api.error());
    }
    // A good WELCOME and then a reply of the wrong kind to OPEN.
    FakeServer fake(join({welcome, frame(KIND_CLOSE | REPLY, join({u32_field(0), text_field("")}))}));
    e2e::set_environment("QLXNET_SERVER", fake.address().c_str());
    AdapterApi api;
    uint32_t h = 0;
    // The WELCOME is accepted, so the loss is put down to the call that was waiting, BRQ_IO_Open,
    // and no longer to the handshake.
    EXPECT_EQ(-23, api.open(EMULATOR, "brq_io", &h));
    EXPECT_EQ("connection to the probe server " + fake.address() +
                  " lost during BRQ_IO_Open: protocol error: CLOSE reply out of order",
              api.error());
}

TEST_F(Fault, ASendThatFailedOnTheServerAnswersTheNextCallOnItsHandle) {
    Bytes welcome = frame(KIND_WELCOME, join({u32_field(1), u32_field(0), Bytes(32, 0)}));
    // Result 0, handle 7 and no error text.
    Bytes opened = frame(KIND_OPEN | REPLY, join({u32_field(0), u32_field(7), text_field("")}));
    // The result travels as an unsigned word, so -5 is sent as 0xFFFFFFFB and has to come out
    // negative again.
    Bytes failed_send = frame(KIND_SEND | REPLY,
                              join({u32_field(static_cast<uint32_t>(-5)), u32_field(0),
                                    text_field("BRQ_IO_Send_V2(h=0x00000007): probe unplugged")}));
    // The three frames are written together once the HELLO is in, so the two replies are under way
    // before the requests they answer.
    FakeServer fake(join({welcome, opened, failed_send}));
    e2e::set_environment("QLXNET_SERVER", fake.address().c_str());
    AdapterApi api;
    uint32_t h = 0;
    ASSERT_EQ(0, api.open(EMULATOR, "brq_io", &h)) << api.error();
    // Sends go on without waiting for their replies...
    const uint8_t message[4] = {1, 2, 3, 4};
    uint32_t sent = 0;
    EXPECT_EQ(0, api.send(h, 0, 0, message, sizeof message, &sent));
    EXPECT_EQ(4u, sent);
    // ...and the failure that came back is the next call's answer, once.
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[16];
    // This receive has no message to fetch; its -5 and its text are those of the send.
    EXPECT_EQ(-5, api.receive(h, &sender, &type, buffer, sizeof buffer, &length, 1000));
    EXPECT_EQ("BRQ_IO_Send_V2(h=0x00000007): probe unplugged", api.error());
    // Back to the plain -9 for an empty queue, which shows that the failure was handed over once
    // and the handle still works.
    EXPECT_EQ(-9, api.receive(h, &sender, &type, buffer, sizeof buffer, &length, 0));
}

TEST_F(Fault, KeepAlivesDoNotHoldACallPastItsTimeOut) {
    // One keep-alive every 10 ms makes about 20 during the 200 ms receive and 30 during the 300 ms
    // exchange. If each one restarted the wait, the calls would last until the server gave up
    // after 10 s, far beyond the 3 s allowed below.
    FakeServer fake(frame(KIND_WELCOME, join({u32_field(1), u32_field(0), Bytes(32, 0)})), 10);
    qlx_netadapter::Config config;
    ASSERT_TRUE(qlx_netadapter::split_server(fake.address(), config.host, config.port));
    config.request_timeout_ms = 300;
    qlx_netadapter::Client client(config);
    std::string why;
    int32_t code = 0;
    ASSERT_TRUE(client.start(why, code)) << why;
    using Clock = std::chrono::steady_clock;
    auto since = Clock::now();
    uint32_t sender = 0, type = 0, length = 0;
    uint8_t buffer[16];
    // Running out of time here is an ordinary result and leaves the connection usable for the
    // exchange that follows.
    EXPECT_EQ(-9, client.receive(1, &sender, &type, buffer, sizeof buffer, &length, 200, why));
    EXPECT_EQ("no message within 200 ms", why);
    EXPECT_LT(Clock::now() - since, std::chrono::seconds(3));
    since = Clock::now();
    qlx_remote::FrameWriter w(client.frame(), MAX_FRAME, KIND_ADAPTER_VERSION);
    qlx_netadapter::ServerFrame reply;
    // The server drops the request unread, so no reply comes. Unlike the receive, a request left
    // without its reply counts as a lost connection, and lost_text keeps the reason.
    EXPECT_FALSE(client.exchange(w.finish(), nullptr, 0, KIND_ADAPTER_VERSION | REPLY,
                                 "BRQ_Get_Version", config.request_timeout_ms, reply));
    EXPECT_EQ("connection to the probe server " + fake.address() +
                  " lost during BRQ_Get_Version: no reply within 300 ms",
              client.lost_text());
    EXPECT_LT(Clock::now() - since, std::chrono::seconds(3));
}
