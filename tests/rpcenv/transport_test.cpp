// The message transport over a scripted adapter connection: exact bytes on
// the wire, the client-id prefix, receive-side state, the handshake, and
// every failure reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "rpcenv/rpcenv_exception.h"
#include "support/log_files.h"
#include "support/scripted_connection.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

// A fatal assertion inside f leaves only f, so callers use EXPECT in there. gtest allows one
// stdout capture at a time, so f must not start another.
std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

Bytes twelve_bytes() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; }

// Puts the message where RPCENV_GetBuf points, so a port 0 send finds the headroom word directly
// in front of it. RPCENV_GetBuf does not limit the size, so b must fit in RPCENV_MAX_MESSAGE
// bytes. The area is shared transport state, and a second call overwrites the first message.
uint8_t* build_at_send_area(const Bytes& b) {
    uint8_t* area = RPCENV_GetBuf(static_cast<uint32_t>(b.size()));
    std::memcpy(area, b.data(), b.size());
    return area;
}

}  // namespace

TEST(SendPort, PortZeroPutsTheClientIdInFrontWithoutCopying) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s(0x00C1D007);
    uint8_t* area = build_at_send_area(twelve_bytes());
    // The caller passes 12, the size without the prefix. Port 0 adds the 4-byte client id, which
    // is why the trace below says size = 16.
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, 0, area, 12));
    ASSERT_EQ(1u, s.connection.sent.size());
    EXPECT_EQ(0u, s.connection.sent[0].type);
    EXPECT_EQ(0u, s.connection.sent[0].peer);  // nothing received yet
    EXPECT_TRUE(same_bytes(cat({le32(0x00C1D007), twelve_bytes()}), s.connection.sent[0].bytes));
    // The prefix went into the headroom word, the message stayed where it was.
    EXPECT_TRUE(same_bytes(le32(0x00C1D007),
                           Bytes(transport_state.send_buffer.headroom(), transport_state.send_buffer.headroom() + 4)));
    EXPECT_TRUE(in_order(log_text(),
                         {"RPCENV_GetBuf() called", "RPCENV_Send_Port( to_id = 0x0) called",
                          "RPCENV_Send_Port() sent: msg [type = 0, size = 16, client_id = 0x00c1d007]"}));
}

// Only the bytes on the wire differ from port 0: no client id goes in front, so the logged size
// stays 12. The trace line still names the handle's client id.
TEST(SendPort, OtherPortsSendTheMessageUnchanged) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    uint8_t* area = build_at_send_area(twelve_bytes());
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, 5, area, 12));
    EXPECT_EQ(5u, s.connection.sent[0].type);
    EXPECT_TRUE(same_bytes(twelve_bytes(), s.connection.sent[0].bytes));
    EXPECT_TRUE(in_order(log_text(), {"RPCENV_Send_Port( to_id = 0x5) called",
                                      "RPCENV_Send_Port() sent: msg [type = 5, size = 12, "
                                      "client_id = 0x00c1d000]"}));
}

TEST(SendPort, ReplyBuiltAtHeadroomToPortZeroTakesItsPrefixInsideTheBuffer) {
    ScriptedService s(0xA1B2C3D4);
    Bytes reply = reply_header(0, 7);
    std::memcpy(transport_state.send_buffer.headroom(), reply.data(), reply.size());
    // The 8-byte reply starts 4 bytes before the area, so its prefix cannot use the headroom word,
    // which the reply itself occupies. It goes one word further forward, at reply_prefix(), 8
    // bytes before the area.
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, 0, transport_state.send_buffer.headroom(), 8));
    EXPECT_TRUE(same_bytes(cat({le32(0xA1B2C3D4), reply}), s.connection.sent[0].bytes));
    EXPECT_TRUE(same_bytes(le32(0xA1B2C3D4), Bytes(transport_state.send_buffer.reply_prefix(),
                                                   transport_state.send_buffer.reply_prefix() + 4)));
}

TEST(SendPort, MessagesThatWouldLeaveTheSendBufferAreRefused) {
    ScriptedService s;
    std::string out = stdout_of([&] {
        // No room in front of the first byte for the prefix.
        EXPECT_EQ(0, RPCENV_Send_Port(s.handle, 0, transport_state.send_buffer.reply_prefix(), 8));
        // A size running past the end of the buffer.
        EXPECT_EQ(0, RPCENV_Send_Port(s.handle, 5, transport_state.send_buffer.area(),
                                      RPCENV_MAX_MESSAGE + 1));
        // The size check must hold without 32-bit wraparound: 0xFFFFFFFF plus the 4-byte prefix
        // would come out as 3 and look like a tiny message.
        EXPECT_EQ(0, RPCENV_Send_Port(s.handle, 0, transport_state.send_buffer.area(), 0xFFFFFFFFu));
    });
    // A refusal has to come before the adapter is touched, so none of the three calls leaves a
    // partial message on the wire.
    EXPECT_TRUE(s.connection.sent.empty());
    EXPECT_EQ(1u, count_of(out, "E_RPCENV_PARAM(-10) Invalid parameter: no room for the client id "
                                "in front of the message\n"));
    EXPECT_EQ(2u, count_of(out, "E_RPCENV_PARAM(-10) Invalid parameter: message runs past the end "
                                "of the send buffer\n"));
    // The largest message the area holds still goes.
    EXPECT_EQ(1, RPCENV_Send_Port(s.handle, 0, transport_state.send_buffer.area(), RPCENV_MAX_MESSAGE));
    // The limit applies to the message without its prefix: 65556 bytes are accepted and 65560 go
    // out. The refused sends recorded nothing, so this one is entry 0.
    EXPECT_EQ(RPCENV_MAX_MESSAGE + 4, s.connection.sent.at(0).bytes.size());
}

// The adapter's own code, -4, does not reach the caller. It becomes a return of 0 plus one
// E_RPCENV_IO_ERROR report carrying the connection's error text, printed to stdout and written to
// the log.
TEST(SendPort, AdapterFailureIsReportedOnceWithItsTextAndLeavesThePrefix) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s(0x11223344);
    s.connection.send_result = -4;
    s.connection.error_text = "cable pulled";
    uint8_t* area = build_at_send_area(twelve_bytes());
    std::string out = stdout_of([&] { EXPECT_EQ(0, RPCENV_Send_Port(s.handle, 0, area, 12)); });
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: cable pulled\n", out);
    std::string log = log_text();
    EXPECT_EQ(1u, count_of(log, "E_RPCENV_IO_ERROR(-6) No connection: cable pulled"));
    // Locations in the log start with "rpcenv(", so a single match shows that no second layer
    // reported the same failure again.
    EXPECT_EQ(1u, count_of(log, "rpcenv("));
    EXPECT_EQ(0u, count_of(log, "RPCENV_Send_Port() sent"));
    // The prefix is written before the adapter is called and is not taken back on failure, so code
    // that reuses the headroom cannot expect its earlier content there.
    EXPECT_TRUE(same_bytes(le32(0x11223344),
                           Bytes(transport_state.send_buffer.headroom(), transport_state.send_buffer.headroom() + 4)));
}

TEST(Handle, ConstructedHandleIsEmptyAndTellsItselfApartFromOthers) {
    RpcenvHandle a;
    RpcenvHandle b;
    EXPECT_EQ(RPCENV_HANDLE_MAGIC, a.magic);
    EXPECT_EQ(0u, a.kind);
    EXPECT_EQ(0u, a.peer_id);
    EXPECT_EQ(0u, a.client_id);
    EXPECT_TRUE(a.name.empty());
    EXPECT_EQ(nullptr, a.adapter);
    EXPECT_EQ(nullptr, a.connection);
    // Identity is what the transport uses as the peer value of a handle, so two live handles must
    // differ, and 0 is excluded because a fresh peer_id is 0.
    EXPECT_NE(a.identity, b.identity);
    EXPECT_NE(0u, a.identity);
    // With 4-byte pointers the identity is the address of the handle itself. A 64-bit address does
    // not fit into the 32-bit value, so other builds are held only to the two checks above.
    if (sizeof(void*) == 4) {
        EXPECT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&a)), a.identity);
    }
}

TEST(Handle, UnopenedOrMissingHandlesAreRefusedByEveryOperation) {
    RpcenvHandle unopened;  // kind 0
    ScriptedConnection connection;
    // With a connection attached, the refusal can only come from the kind, and the counters
    // checked at the end show that the connection was never used.
    unopened.connection = &connection;
    XdrStream in;
    VarpHeader header;
    uint8_t* area = RPCENV_GetBuf(8);
    struct Row {
        const char* what;
        RpcenvHandle* handle;
        std::string expected;
    } rows[] = {
        {"kind 0", &unopened, "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"},
        {"null", nullptr, "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"},
        {"local", EMU_LOCAL_HANDLE,
         "E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object (EMU_LOCAL_HANDLE)\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        std::string out = stdout_of([&] {
            EXPECT_EQ(0, RPCENV_Send_Port(r.handle, 0, area, 8));
            EXPECT_EQ(0, RPCENV_GetMsg(r.handle, &in, &header));
            EXPECT_EQ(0, RPCENV_DiscardMsg(r.handle));
        });
        // One report for each of the three operations and nothing else. The comparison is on the
        // whole output, so an extra line or a second report fails it too.
        EXPECT_EQ(r.expected + r.expected + r.expected, out);
    }
    EXPECT_TRUE(connection.sent.empty());
    EXPECT_EQ(0u, connection.receive_calls);
}

// The return value separates two sorts of failure: 0 when the handle is usable but the adapter's
// request failed, -1 when the handle cannot be used at all.
TEST(LocalId, AnswersTheConnectionsIdOrFailsWithATextPerCause) {
    ScriptedService s;
    s.connection.local_id = 0x1234;
    EXPECT_EQ(0x1234, RPCENV_getpid(s.handle));
    s.connection.local_id_result = -1;  // a failed request yields 0, no report
    EXPECT_EQ("", stdout_of([&] { EXPECT_EQ(0, RPCENV_getpid(s.handle)); }));

    RpcenvHandle unopened;
    RpcenvHandle no_connection;
    // Setting the kind gets this handle past the type check, so the missing connection is what
    // gets reported. The unopened handle has no connection either, yet its text names the type, so
    // the kind is checked first.
    no_connection.kind = RPCENV_KIND_CLIENT;
    struct Row {
        RpcenvHandle* handle;
        const char* expected;
    } rows[] = {
        {nullptr, "E_RPCENV_FILEHANDLE(-2) Invalid file handle: NULL handle\n"},
        {&unopened, "E_RPCENV_FILEHANDLE(-2) Invalid file handle: Invalid handle type\n"},
        {&no_connection, "E_RPCENV_CONN(-5) No connection\n"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(r.expected, stdout_of([&] { EXPECT_EQ(-1, RPCENV_getpid(r.handle)); }));
    // Unlike RPCENV_getpid, this call accepts a null handle.
    EXPECT_EQ(0, RPCENV_getsid(nullptr));
}

// There is one send buffer for the whole transport. RPCENV_GetBuf never fails for a large size; a
// message that is too long is refused later, by RPCENV_Send_Port. Callers may therefore keep the
// address, but not two messages at once.
TEST(SendBuffer, OneAddressForEverySizeAndFreeingKeepsIt) {
    uint8_t* first = RPCENV_GetBuf(0);
    EXPECT_EQ(transport_state.send_buffer.area(), first);
    EXPECT_EQ(first, RPCENV_GetBuf(RPCENV_MAX_MESSAGE + 100));
    EXPECT_EQ(first, RPCENV_GetBuf(0xFFFFFFFFu));
    RPCENV_FreeBuf(first);
    EXPECT_EQ(first, RPCENV_GetBuf(16));
    // The headroom word sits right in front of the area, the reply prefix before it.
    EXPECT_EQ(first - 4, transport_state.send_buffer.headroom());
    EXPECT_EQ(first - 8, transport_state.send_buffer.reply_prefix());
}

TEST(GetMsg, ReplyEndsTheWaitWithTheStreamAfterItsHeaderAndTheHandleAsSender) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    s.connection.local_id = 0x10051;
    // The 8-byte header is handed back in header, and the stream starts at the word behind it.
    // Together they make the 12 bytes in the trace, where type 0x51 appears in decimal as 81.
    Bytes reply = cat({reply_header(0, 3), be32(0xCAFEF00D)});
    s.connection.queue(0x51, reply);
    XdrStream in;
    VarpHeader header;
    ASSERT_EQ(1, RPCENV_GetMsg(s.handle, &in, &header));
    EXPECT_TRUE(same_bytes(reply_header(0, 3), Bytes(header.bytes, header.bytes + 8)));
    uint32_t word = 0;
    ASSERT_EQ(1, xdrmem_getlong(&in, &word));
    EXPECT_EQ(0xCAFEF00Du, word);
    // The stream decodes straight from the handle's receive buffer, without a copy, so what it
    // points at lasts only until that buffer is filled again.
    EXPECT_EQ(s.handle->rx_buffer, in.base);
    // After a receive the peer is the handle's identity, not a sender id from the adapter. Before
    // the first receive it is 0, as the port 0 test at the top shows.
    EXPECT_EQ(s.handle->identity, s.handle->peer_id);
    EXPECT_EQ(0x0051, transport_state.dispatch_connection.pid);  // low 16 bits of the local id
    EXPECT_EQ(s.handle, transport_state.dispatch_connection.handle);
    EXPECT_EQ(0x10051u, transport_state.cached_local_id);
    // The wait made a single receive and passed -1 as its timeout, unlike RPCENV_DiscardMsg, which
    // passes 100.
    EXPECT_EQ(std::vector<int32_t>{-1}, s.connection.receive_timeouts);
    char expected[120];
    std::snprintf(expected, sizeof expected,
                  "RPCENV_GetMsg() received: msg [type = 81, size = 12, sender = %08x]",
                  s.handle->identity);
    EXPECT_TRUE(in_order(log_text(), {"RPCENV_GetMsg() called", "RPCENV_getpid() called", expected}));

    // The next send goes to the handle's own value.
    uint8_t* area = build_at_send_area(twelve_bytes());
    ASSERT_EQ(1, RPCENV_Send_Port(s.handle, 7, area, 12));
    EXPECT_EQ(s.handle->identity, s.connection.sent.back().peer);
}

TEST(GetMsg, NoMessageEndsTheWaitQuietlyWithStatusEight) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    XdrStream in;
    // Bytes 2 and 3 start with marks, so the checks below prove that both are rewritten: 8 and 0,
    // the low and high byte of a 16-bit little-endian 8.
    VarpHeader header = {{0, 0, 0x55, 0x66, 0, 0, 0, 0}};
    std::string out = stdout_of([&] { EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header)); });
    EXPECT_EQ("", out);
    EXPECT_EQ(8, header.bytes[2]);
    EXPECT_EQ(0, header.bytes[3]);
    // Running out of messages is an ordinary end of the wait, so the log must stay free of errors
    // as well as stdout.
    EXPECT_EQ(0u, count_of(log_text(), "E_RPCENV"));
}

// A wait before the layer above installed its dispatcher has no one to
// hand a message to: it fails, reported, and the message stays unserved.
TEST(GetMsg, AWaitWithoutAnInstalledDispatcherFailsReported) {
    ScriptedService s;
    rpcenv_install_dispatcher(nullptr);
    s.connection.queue(0x51, cat({reply_header(0, 0), be32(3)}));
    XdrStream in;
    VarpHeader header;
    std::string out = stdout_of([&] { EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header)); });
    EXPECT_EQ("E_RPCENV_FAIL(-1) Operation failed: no message dispatcher installed\n", out);
    EXPECT_EQ(8, header.bytes[2]);
    EXPECT_TRUE(s.connection.sent.empty());  // nothing answered
}

TEST(GetMsg, ReceiveFailureIsReportedOnceWithTheAdaptersText) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    s.connection.error_text = "USB read failed";
    // A code such as -3 is a real receive failure and is reported, while an empty queue ends the
    // wait in silence. The header gets status 8 in both cases, so the caller cannot tell them
    // apart by it.
    s.connection.queue_result(-3);
    XdrStream in;
    VarpHeader header;
    std::string out = stdout_of([&] { EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header)); });
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: USB read failed\n", out);
    EXPECT_EQ(1u, count_of(log_text(), "E_RPCENV_IO_ERROR(-6) No connection: USB read failed"));
    EXPECT_EQ(8, header.bytes[2]);
}

TEST(GetMsg, SizeBeyondTheReceiveAreaIsAFailedReceiveNotALongerMessage) {
    ScriptedService s;
    Bytes reply = reply_header(0, 1);
    // The connection delivers 8 bytes but claims 65557, one more than the area holds. The claimed
    // length has to be checked before any decoding, or the stream would run past the buffer.
    s.connection.queue_claim(0x51, reply, RPCENV_MAX_MESSAGE + 1);
    XdrStream in;
    VarpHeader header;
    std::string out = stdout_of([&] { EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header)); });
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: receive claimed 65557 bytes, the receive area "
              "holds 65556\n",
              out);
    EXPECT_EQ(8, header.bytes[2]);
    // A claim of 0xFFFFFFFF bytes would wrap a naive word count to 0.
    s.connection.queue_claim(0x51, reply, 0xFFFFFFFFu);
    out = stdout_of([&] { EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header)); });
    EXPECT_NE(std::string::npos, out.find("receive claimed 4294967295 bytes"));
}

TEST(GetMsg, MessageFillingTheWholeReceiveAreaIsDecodedInPlace) {
    ScriptedService s;
    Bytes reply = reply_header(0, 1);
    // This is the largest accepted size, the counterpart of the refused 65557 above. Of its 65556
    // bytes the header takes 8, leaving 65548 in the stream.
    reply.resize(RPCENV_MAX_MESSAGE, 0xAB);
    s.connection.queue(0x51, reply);
    XdrStream in;
    VarpHeader header;
    ASSERT_EQ(1, RPCENV_GetMsg(s.handle, &in, &header));
    EXPECT_EQ(static_cast<int32_t>(RPCENV_MAX_MESSAGE - 8), in.remaining);
}

TEST(GetMsg, ShortBodiesAreBadRepliesAndTheWaitGoesOn) {
    ScriptedService s;
    // 0 and 4 bytes hold no header; then the probe has nothing more.
    s.connection.queue(0x51, {});
    s.connection.queue(0x51, {1, 2, 3, 4});
    XdrStream in;
    VarpHeader header;
    EXPECT_EQ(0, RPCENV_GetMsg(s.handle, &in, &header));
    EXPECT_EQ(RPC_BAD_REPLY, header.bytes[2]);
    // Two receives for the short bodies and a third that finds the queue empty. Neither short body
    // ends the wait by itself; the 0 returned comes from the third.
    EXPECT_EQ(3u, s.connection.receive_calls);
    EXPECT_TRUE(s.connection.sent.empty());
}

// The result tells whether at least one message was thrown away, not how the drain ended: here it
// is 1 although the last receive was a bad one.
TEST(DiscardMsg, DrainsWithAShortTimeoutAndSaysWhetherAnythingCame) {
    ScriptedService s;
    EXPECT_EQ(0, RPCENV_DiscardMsg(s.handle));
    s.connection.queue(0x51, {1, 2, 3, 4});
    s.connection.queue(0x51, reply_header(0, 1));
    s.connection.queue_claim(0x51, {1}, RPCENV_MAX_MESSAGE + 8);  // ends the drain, unreported
    s.connection.queue(0x51, {9});
    std::string out = stdout_of([&] { EXPECT_EQ(1, RPCENV_DiscardMsg(s.handle)); });
    EXPECT_EQ("", out);
    // The drain stopped at the oversized claim, so the message queued behind it is still waiting.
    EXPECT_EQ(1u, s.connection.incoming.size());
    EXPECT_TRUE(s.connection.sent.empty());  // nothing is answered
    // Entry 0 comes from the empty drain above and is not checked.
    for (size_t i = 1; i < s.connection.receive_timeouts.size(); ++i)
        EXPECT_EQ(100, s.connection.receive_timeouts[i]);
}

// The connect exchange does not run through RPCENV_Send_Port. It sends a bare 4-byte request to
// port 0, since the client id that would go in front is only assigned by the answer, as a
// little-endian word.
TEST(ClientConnect, SendsTheRequestWithoutPrefixAndTakesAFourByteAnswer) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s(0);
    s.handle->peer_id = 0x77;  // the request goes to 0 whatever the handle holds
    s.connection.queue(1, le32(0x00C1D003));
    ASSERT_EQ(1, RPCENV_Client_Connect(s.handle));
    EXPECT_EQ(0x00C1D003u, s.handle->client_id);
    ASSERT_EQ(1u, s.connection.sent.size());
    EXPECT_EQ(0u, s.connection.sent[0].peer);
    EXPECT_EQ(0u, s.connection.sent[0].type);
    EXPECT_TRUE(same_bytes({0xCC, 0xEC, 0xCC, 0xEC}, s.connection.sent[0].bytes));
    EXPECT_TRUE(in_order(log_text(), {"VARP_CLIENT_CONNECT message sent",
                                      "VARP_CLIENT_CONNECT response received [id=0x00c1d003]"}));
    EXPECT_EQ(0u, count_of(log_text(), "RPCENV_Send_Port"));
}

TEST(ClientConnect, AnswerOfAnotherSizeLeavesTheClientId) {
    ScriptedService s(0);
    // The first four bytes alone would read as 0x00C1D003. The fifth makes the whole answer
    // invalid, so the size must be compared exactly before anything is stored.
    s.connection.queue(1, {3, 0xD0, 0xC1, 0, 0});
    EXPECT_EQ(0, RPCENV_Client_Connect(s.handle));
    EXPECT_EQ(0u, s.handle->client_id);
}

// Here failures leave as an exception and nothing is returned, whereas RPCENV_Send_Port reports by
// itself and returns 0. In the second row the send succeeds and the receive finds no answer, which
// is an error for a connect but not for RPCENV_GetMsg.
TEST(ClientConnect, AdapterFailuresAreRaisedForTheCallerToReport) {
    struct Row {
        const char* what;
        int32_t send_result;
        bool answer;
    } rows[] = {{"send fails", -2, false}, {"no answer (-9)", 0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        ScriptedService s(0);
        s.connection.send_result = r.send_result;
        s.connection.error_text = "link down";
        try {
            RPCENV_Client_Connect(s.handle);
            ADD_FAILURE() << "nothing raised";
        } catch (const RpcenvException& e) {
            EXPECT_EQ(E_RPCENV_IO_ERROR, e.code());
            EXPECT_STREQ("E_RPCENV_IO_ERROR(-6) No connection: link down", e.what());
            EXPECT_EQ(0, std::strncmp(e.location(), "rpcenv(", 7));
        }
    }
}

TEST(Trace, EveryOperationAnnouncesItselfVerbatim) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    XdrStream in;
    VarpHeader header;
    RPCENV_getsid(nullptr);
    RPCENV_getpid(s.handle);
    uint8_t* area = RPCENV_GetBuf(4);
    RPCENV_FreeBuf(area);
    // The port is printed in two bases: 0x1f in the line announcing the call, 31 as the type in
    // the line about the sent message.
    RPCENV_Send_Port(s.handle, 0x1F, area, 4);
    RPCENV_GetMsg(s.handle, &in, &header);
    RPCENV_DiscardMsg(s.handle);
    // Each text is a whole line of the file.
    auto line = [](const char* text) { return std::string(text) + kLineEnd; };
    EXPECT_TRUE(in_order(log_text(),
                         {line("RPCENV_getsid() called"), line("RPCENV_getpid() called"),
                          line("RPCENV_GetBuf() called"), line("RPCENV_FreeBuf() called"),
                          line("RPCENV_Send_Port( to_id = 0x1f) called"),
                          line("RPCENV_Send_Port() sent: msg [type = 31, size = 4, client_id = 0x00c1d000]"),
                          line("RPCENV_GetMsg() called"), line("RPCENV_DiscardMsg() called")}));
}

TEST(Trace, WithTheDefaultMaskOnlyErrorsAreWritten) {
    ScratchDirectory dir;
    // With "1" as the mask the call announcements disappear and error reports remain; the other
    // tests leave the argument out and get both.
    enable_log(dir.path(), "1");
    ScriptedService s;
    s.connection.send_result = -1;
    uint8_t* area = RPCENV_GetBuf(4);
    // The failed send also prints its report; capturing keeps that out of the test output, since
    // only the log matters here.
    testing::internal::CaptureStdout();
    RPCENV_Send_Port(s.handle, 0, area, 4);
    testing::internal::GetCapturedStdout();
    std::string log = log_text();
    EXPECT_EQ(0u, count_of(log, "called"));
    EXPECT_EQ(1u, count_of(log, "E_RPCENV_IO_ERROR(-6) No connection: scripted adapter failure"));
}

TEST(DiscardMsg, AProbeThatNeverPausesEndsEveryPassAndTheReset) {
    ScriptedService s;
    // The connection normally answers an empty queue with a failure code. With 0 it reports
    // success on every receive, so only the drain's own limit can stop it.
    s.connection.empty_result = 0;  // every receive brings a message
    EXPECT_EQ(1, RPCENV_DiscardMsg(s.handle));
    // One drain gives up after 1024 messages and still counts as having discarded something.
    EXPECT_EQ(1024u, s.connection.receive_calls);
    s.connection.receive_calls = 0;
    vexa_reset(s.handle, 5);
    // 101 passes of 1024 messages each, after the reset message.
    EXPECT_EQ(101u * 1024u, s.connection.receive_calls);
    ASSERT_EQ(1u, s.connection.sent.size());
    // The reset is a bare 20-byte channel header: length 0, the FF E0 mark, channel 5, then the
    // word of all ones that marks a reset. No client id goes in front of it.
    EXPECT_TRUE(same_bytes(cat({{0, 0, 0xFF, 0xE0}, le32(5), le32(0xFFFFFFFF), le32(0), le32(0)}),
                           s.connection.sent[0].bytes));
}

TEST(GetMsg, ChannelMessagesAreDroppedAndTheWaitGoesOnToTheReply) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    // A data message with 4 bytes and a flow-control message, ahead of the reply.
    Bytes data = cat({{4, 0, 0xFF, 0xE0}, le32(1), le32(2), le32(3), le32(0), {'a', 'b', 'c', 'd'}});
    Bytes flow = cat({{0, 0, 0xFF, 0xE0}, le32(1), le32(0xFFFFFFFF), le32(0), le32(0)});
    Bytes reply = cat({reply_header(0, 9), be32(5)});
    s.connection.queue(0x51, data);
    s.connection.queue(0x51, flow);
    s.connection.queue(0x51, reply);
    XdrStream in;
    VarpHeader header;
    ASSERT_EQ(1, RPCENV_GetMsg(s.handle, &in, &header));
    EXPECT_TRUE(same_bytes(reply_header(0, 9), Bytes(header.bytes, header.bytes + 8)));
    // Both channel messages and the reply are consumed by one call. Dropping a message must not
    // end the wait, or the caller would miss its reply.
    EXPECT_EQ(3u, s.connection.receive_calls);
    EXPECT_TRUE(s.connection.sent.empty());  // no reply to either
    EXPECT_TRUE(in_order(log_text(), {"svc_dispatch() dropped: channel msg [data_length = 4]",
                                      "svc_dispatch() dropped: channel msg [data_length = 0]"}));
}

// The adapter writes the version text whole; the caller gets what a 128-byte
// buffer holds, and nothing beyond it is touched.
TEST(Property, VersionTextReachesTheCallerCutTo127Characters) {
    // 127 is the longest text kept whole, 128 the first that loses a character, and 300 is far
    // beyond the limit. 0 must still give a terminated, empty string.
    const size_t lengths[] = {0, 20, 127, 128, 300};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        ScriptedService s;
        std::string text = "QLX770 firmware 1.0.0.6 ";
        for (size_t i = 0; text.size() < length; ++i) text += static_cast<char>('a' + i % 26);
        text.resize(length);
        s.connection.firmware_version = text;
        s.connection.firmware_version_result = 0;
        // The buffer is longer than the longest text, so a write past the limit lands on the 0x5A
        // fill and is seen instead of hitting other memory.
        Bytes value(400, 0x5A);
        char* buffer = reinterpret_cast<char*>(value.data());
        EXPECT_EQ(0, EMU_get_property("firmware_version", buffer, &s.record));
        const size_t kept = length < 127 ? length : 127;
        Bytes expected(400, 0x5A);
        std::memcpy(expected.data(), text.data(), kept);
        // For the 300-character text, 127 characters are kept, the zero sits at index 127, and
        // bytes 128 to 399 must still be 0x5A.
        expected[kept] = 0;
        EXPECT_TRUE(same_bytes(expected, value));
    }
}

namespace {

// A probe that sends one message every few milliseconds, always within the
// drain's short wait, and stops after `limit` of them.
class TricklingConnection : public ScriptedConnection {
public:
    uint32_t delivered = 0;
    uint32_t limit = 2048;
    int32_t Receive(uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,
                    uint32_t* length, int32_t timeout_ms) override {
        // Counted before the limit is tested, so a receive that brings nothing raises
        // receive_calls but not delivered. The test below relies on that difference.
        ++receive_calls;
        *sender = 0;
        if (delivered >= limit) return -9;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ++delivered;
        // The other 16 bytes are zero, which makes this a complete channel header with no payload.
        const uint8_t data[20] = {0, 0, 0xFF, 0xE0};
        std::memcpy(buffer, data, capacity < sizeof data ? capacity : sizeof data);
        *type = 5;
        *length = sizeof data;
        return 0;
    }
};

}  // namespace

// The message bound alone would keep this reset for over 10 seconds (2048
// messages 5 ms apart), and a probe trickling for good for 101 x 1024 of
// them; the time bound ends it after a few hundred.
TEST(DiscardMsg, AResetAgainstATricklingProbeEndsOnItsTimeBound) {
    ScriptedService s;
    TricklingConnection trickle;
    // Takes the place of the service's own connection, so the reset message and all receives are
    // recorded in trickle.
    s.handle->connection = &trickle;
    vexa_reset(s.handle, 5);
    EXPECT_GT(trickle.delivered, 0u);
    // 1024 messages at 5 ms or more each take at least 5.12 seconds, so staying below that count
    // means not even one pass ran to its message limit.
    EXPECT_LT(trickle.delivered, 1024u);
    // The time bound ends the reset, not a pass that found nothing.
    EXPECT_EQ(trickle.delivered, trickle.receive_calls);
    ASSERT_EQ(1u, trickle.sent.size());
}
