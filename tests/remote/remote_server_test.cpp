// The probe server against clients that misbehave: a second client while
// one holds the probe, a client that dies mid-request, frames that break
// the protocol, an idle client, a wrong token.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "frames.h"
#include "protocol_table.h"
#include "remote/adapter_api.h"
#include "remote/raw_client.h"
#include "remote/remote_fixture.h"

using namespace remote_test;
using namespace qlx_remote;

namespace {

class Server : public RemoteTest {
protected:
    // A refusal with its reason code and text, then the end of the line.
    void expect_refusal(RawClient& c, uint32_t code, const std::string& text) {
        Frame f;
        ASSERT_TRUE(c.read(f)) << "no frame";
        ASSERT_EQ(KIND_REFUSED, f.kind);
        ASSERT_GE(f.payload.size(), 4u);
        EXPECT_EQ(code, get_le32(f.payload.data()));
        EXPECT_EQ(text, RawClient::refusal_text(f));
        EXPECT_FALSE(c.read(f, 2000));
        EXPECT_TRUE(c.closed());
    }
    // The server takes a new client and finishes its handshake.
    void expect_next_client_served() {
        RawClient next;
        ASSERT_TRUE(next.connect(address_));
        EXPECT_TRUE(next.handshake()) << server_->log();
    }
};

Bytes open_request() { return frame(KIND_OPEN, join({text_field("qlxnet:0"), text_field("brq_io")})); }

}  // namespace

TEST_F(Server, ASecondClientIsToldWhoHoldsTheProbeAndSince) {
    RawClient first;
    ASSERT_TRUE(first.connect(address_));
    ASSERT_TRUE(first.handshake());
    RawClient second;
    ASSERT_TRUE(second.connect(address_));
    Frame f;
    ASSERT_TRUE(second.read(f));
    ASSERT_EQ(KIND_REFUSED, f.kind);
    EXPECT_EQ(static_cast<uint32_t>(REFUSED_BUSY), get_le32(f.payload.data()));
    const std::string text = RawClient::refusal_text(f);
    EXPECT_TRUE(std::regex_match(text, std::regex("probe in use by 127\\.0\\.0\\.1:[0-9]+ since "
                                                  "[0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << text;
    EXPECT_FALSE(second.read(f, 2000));
    // The first client is served on as before.
    ASSERT_TRUE(first.send(open_request()));
    ASSERT_TRUE(first.read(f));
    EXPECT_EQ(KIND_OPEN | REPLY, f.kind);
    EXPECT_EQ(0u, get_le32(f.payload.data()));
}

TEST_F(Server, AClientKilledMidRequestReleasesTheProbe) {
    RawClient doomed;
    ASSERT_TRUE(doomed.connect(address_));
    ASSERT_TRUE(doomed.handshake());
    ASSERT_TRUE(doomed.send(open_request()));
    Frame f;
    ASSERT_TRUE(doomed.read(f));
    ASSERT_EQ(KIND_OPEN | REPLY, f.kind);
    const uint32_t handle = get_le32(f.payload.data() + 4);
    // Half a SEND, then a reset, as a killed process leaves it.
    Bytes send = frame(KIND_SEND, join({u32_field(handle), u32_field(0), u32_field(0), Bytes(100, 1)}));
    send.resize(30);
    ASSERT_TRUE(doomed.send(send));
    doomed.reset();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", handle);
    EXPECT_TRUE(server_->wait_for_log(std::string("closed the probe connection ") + hex))
        << server_->log();
    EXPECT_TRUE(server_->wait_for_log("probe free, waiting for a client")) << server_->log();

    // And the library, through the adapter, gets the probe.
    EmuConnection c = {};
    ASSERT_EQ(0, EMU_connect_named_ex(EMULATOR, MAIN, &c));
    EmuConnection echo = EMU_load_interface("echo", &c, 0);
    uint32_t in = 9, out = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &in, xdr_u_int, &out, 25));
    EXPECT_EQ(9u, out);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

TEST_F(Server, FramesThatBreakTheProtocolAreRefusedAndTheNextClientIsServed) {
    Bytes flagged = frame(KIND_HELLO, hello_payload());
    flagged[2] = 1;
    Bytes open_too_long = frame(KIND_OPEN, join({text_field("a"), text_field("b"), Bytes(1, 0)}));
    Bytes oversized(HEADER_SIZE);
    encode_header(oversized.data(), KIND_SEND, 0x7fffffff);
    const struct {
        const char* name;
        bool handshake_first;
        Bytes bytes;
        uint32_t code;
        std::string text;
    } rows[] = {
        {"unknown kind", false, frame(0x7777, {}), REFUSED_PROTOCOL,
         "protocol error: unknown frame kind (kind 0x00007777, 0 bytes)"},
        {"oversized, refused from its header", true, oversized, REFUSED_PROTOCOL,
         "protocol error: frame longer than its kind allows (kind 0x00000017, 2147483647 bytes)"},
        {"a server's kind", true, frame(KIND_MESSAGE, Bytes(16, 0)), REFUSED_PROTOCOL,
         "protocol error: frame kind sent by the wrong side (kind 0x00000030, 16 bytes)"},
        {"flags set", false, flagged, REFUSED_PROTOCOL,
         "protocol error: frame flags not zero (kind 0x00000001, 40 bytes)"},
        {"request before HELLO", false, frame(KIND_CLOSE, u32_field(1)), REFUSED_PROTOCOL,
         "protocol error: the first frame is not HELLO"},
        {"HELLO again", true, frame(KIND_HELLO, hello_payload()), REFUSED_PROTOCOL,
         "protocol error: HELLO after the handshake"},
        {"image bytes without LOAD", true, frame(KIND_IMAGE_DATA, join({u32_field(0), Bytes(8, 2)})),
         REFUSED_PROTOCOL, "protocol error: IMAGE_DATA without LOAD"},
        {"cut short", true, frame(KIND_CLOSE, Bytes(2, 0)), REFUSED_PROTOCOL,
         "protocol error: frame shorter than its fields (CLOSE)"},
        {"bytes left over", true, open_too_long, REFUSED_PROTOCOL,
         "protocol error: frame longer than its fields (OPEN)"},
        {"not our magic", false,
         frame(KIND_HELLO, join({u32_field(0x12345678), u32_field(1), Bytes(32, 0)})),
         REFUSED_PROTOCOL, "protocol error: not a qlxnet client"},
        {"a later version", false, frame(KIND_HELLO, hello_payload(2)), REFUSED_VERSION,
         "protocol version 2 is not served; this server speaks version 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RawClient c;
        ASSERT_TRUE(c.connect(address_));
        if (row.handshake_first) {
            ASSERT_TRUE(c.handshake());
        }
        ASSERT_TRUE(c.send(row.bytes));
        expect_refusal(c, row.code, row.text);
        ASSERT_TRUE(server_->wait_for_log("gone after")) << server_->log();
    }
    // A header cut short by a client that then closes.
    {
        RawClient c;
        ASSERT_TRUE(c.connect(address_));
        Bytes cut = frame(KIND_HELLO, hello_payload());
        cut.resize(5);
        ASSERT_TRUE(c.send(cut));
    }
    EXPECT_TRUE(server_->wait_for_log("closed by the client")) << server_->log();
    expect_next_client_served();
}

TEST_F(Server, AnIdleClientIsDropped) {
    start_server({"--max-idle", "1"});
    ASSERT_NE(0, server_->port());
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    Frame f;
    // Keep-alives may come first; the refusal follows within the limit.
    for (;;) {
        ASSERT_TRUE(c.read(f, 5000));
        if (f.kind != KIND_KEEPALIVE) break;
    }
    ASSERT_EQ(KIND_REFUSED, f.kind);
    EXPECT_EQ(static_cast<uint32_t>(REFUSED_IDLE), get_le32(f.payload.data()));
    EXPECT_EQ("idle for more than 1 s", RawClient::refusal_text(f));
    expect_next_client_served();
}

TEST_F(Server, AClientThatStopsReadingIsHeldBackAndThenDropped) {
    start_server({"--max-idle", "1"});
    ASSERT_NE(0, server_->port());
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.handshake());
    // 24 MiB of requests, far more than the sockets' buffers hold, and not a
    // reply read: the server must stop taking requests rather than keep
    // their replies.
    Bytes requests;
    const Bytes one = frame(KIND_ADAPTER_VERSION, {});
    for (int i = 0; i < 8192; ++i) requests.insert(requests.end(), one.begin(), one.end());
    const int chunks = 384;
    int taken = 0;
    while (taken < chunks && c.send(requests, 500)) ++taken;
    EXPECT_LT(taken, chunks) << "the server read every request";
    // Neither the idle refusal nor anything else can be written to it: the
    // server gives up on it and serves the next client.
    EXPECT_TRUE(server_->wait_for_log("refusal not taken", 8000)) << server_->log();
    EXPECT_TRUE(server_->wait_for_log("probe free, waiting for a client")) << server_->log();
    expect_next_client_served();
}

TEST_F(Server, AWrongProofIsRefused) {
    const std::string token = scratch_.file("token");
    qlx_test::write_binary(token, "0123456789abcdef0123456789abcdef\n");
    std::filesystem::permissions(token, std::filesystem::perms::owner_read |
                                            std::filesystem::perms::owner_write);
    start_server({"--token-file", token});
    ASSERT_NE(0, server_->port()) << server_->log();
    RawClient c;
    ASSERT_TRUE(c.connect(address_));
    ASSERT_TRUE(c.send(frame(KIND_HELLO, hello_payload())));
    Frame f;
    ASSERT_TRUE(c.read(f));
    ASSERT_EQ(KIND_WELCOME, f.kind);
    EXPECT_EQ(static_cast<uint32_t>(AUTH_HMAC_SHA256), get_le32(f.payload.data() + 4));
    ASSERT_TRUE(c.send(frame(KIND_AUTH, Bytes(32, 0))));
    expect_refusal(c, REFUSED_TOKEN, "the token was refused");
}

TEST_F(Server, TheAdapterSaysWhoHoldsTheProbe) {
    RawClient holder;
    ASSERT_TRUE(holder.connect(address_));
    ASSERT_TRUE(holder.handshake());
    AdapterApi api;
    ASSERT_NE(nullptr, api.module);
    uint32_t h = 0;
    EXPECT_EQ(-22, api.open(EMULATOR, "brq_io", &h));
    const std::string server = std::regex_replace(address_, std::regex("\\."), "\\.");
    EXPECT_TRUE(std::regex_match(api.error(), std::regex("server " + server +
                                                         " refused the connection: probe in use by "
                                                         "127\\.0\\.0\\.1:[0-9]+ since [0-9:]{8}")))
        << api.error();
}

// Every request that names a probe connection, sent by a client that did
// not open it (a handle an earlier client had), is refused in its own reply
// shape, and the network adapter's decoder reads that reply. The kinds come
// from the protocol table, so a new kind is covered by its row.
TEST_F(Server, EveryRequestOnAnotherClientsHandleIsRefusedInAReplyTheAdapterReads) {
    uint32_t handle = 0;
    {
        RawClient owner;
        ASSERT_TRUE(owner.connect(address_));
        ASSERT_TRUE(owner.handshake());
        ASSERT_TRUE(owner.send(open_request()));
        Frame f;
        ASSERT_TRUE(owner.read(f));
        ASSERT_EQ(KIND_OPEN | REPLY, f.kind);
        ASSERT_EQ(0u, get_le32(f.payload.data()));
        handle = get_le32(f.payload.data() + 4);
    }
    ASSERT_TRUE(server_->wait_for_log("probe free, waiting for a client")) << server_->log();
    RawClient other;
    ASSERT_TRUE(other.connect(address_));
    ASSERT_TRUE(other.handshake()) << server_->log();
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08x", handle);
    const std::string refusal = std::string("no open probe connection ") + hex + " in this session";

    size_t refused = 0;
    const KindInfo* load = nullptr;
    for (uint32_t kind = 0; kind < REPLY; ++kind) {
        const KindInfo* row = find_kind(static_cast<uint16_t>(kind));
        if (!row || row->from != Sender::client || !row->takes_handle) continue;
        if (row->foreign_handle_ends_session) {
            load = row;
            continue;
        }
        SCOPED_TRACE(row->name);
        // The request's fields as the table lists them: the handle first,
        // zeros and empty texts after it.
        Bytes payload = u32_field(handle);
        for (size_t i = 1; i < MAX_FIELDS; ++i) {
            if (row->request[i].type == FieldType::u32) payload = join({payload, u32_field(0)});
            if (row->request[i].type == FieldType::text) payload = join({payload, text_field("")});
        }
        ASSERT_TRUE(other.send(frame(row->kind, payload)));
        Frame f;
        ASSERT_TRUE(other.read(f)) << server_->log();
        ASSERT_EQ(row->kind | REPLY, f.kind);
        const FrameHeader header{f.kind, 0, static_cast<uint32_t>(f.payload.size())};
        ASSERT_EQ(nullptr, header_problem(header, Sender::server));
        ServerFrame reply;
        const char* problem = decode_server_frame(header, f.payload.data(), reply);
        ASSERT_EQ(nullptr, problem) << problem;
        if (row->kind == KIND_STATE) {
            EXPECT_EQ(-1, reply.state);
            EXPECT_EQ(0u, reply.block_present);
        } else {
            EXPECT_EQ(-1, reply.result);
            EXPECT_EQ(0u, reply.handle + reply.count + reply.id);
            EXPECT_EQ(0u, reply.text.size);
            EXPECT_EQ(refusal, std::string(reply.error.data, reply.error.size));
        }
        ++refused;
    }
    // CLOSE, FEATURES, STATE, SEND, RECEIVE_READY, LOCAL_ID, FIRMWARE_VERSION:
    // a kind added to the table is counted here.
    EXPECT_EQ(7u, refused);
    // An upload would follow a LOAD: on a foreign handle it ends the session.
    ASSERT_NE(nullptr, load);
    ASSERT_TRUE(other.send(frame(load->kind, join({u32_field(handle), u32_field(0), u32_field(0),
                                                    text_field("x")}))));
    expect_refusal(other, REFUSED_PROTOCOL,
                   "protocol error: LOAD on a connection not opened here");
}
