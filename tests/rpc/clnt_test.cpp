// The RPC client over a scripted adapter connection: call bytes, sequence
// numbers, statuses and their texts, and the records it makes and reads.
#include <gtest/gtest.h>

#include "rpc/clnt_internal.h"
#include "rpc/xdr_internal.h"
#include "support/log_files.h"
#include "support/scripted_connection.h"
#include "support/scratch_directory.h"

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

// Two words, 8 bytes on the wire, enough to show the order of fields and to stop between them.
struct Pair {
    uint32_t a;
    uint32_t b;
};

int32_t QLX_CALL xdr_pair(XdrStream* xdrs, void* object) {
    Pair* p = static_cast<Pair*>(object);
    return xdr_u_int(xdrs, &p->a) && xdr_u_int(xdrs, &p->b);
}

// Refuses at once. As an argument routine it leads to status 5, so a call that succeeds with it
// proves it was not run.
int32_t QLX_CALL xdr_fails(XdrStream*, void*) { return 0; }

std::string stdout_of(const std::function<void()>& f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Copies the 8 header bytes of the last reply. The byte at index 2 holds the status, which the
// tests below also read directly.
Bytes last_reply() { return Bytes(rpc_state.last_reply.bytes, rpc_state.last_reply.bytes + 8); }

}  // namespace

TEST(ClntCall, CallCarriesClientIdHeaderAndXdrArgumentsAndDecodesTheResult) {
    ScriptedService s(0x00C1D000);
    s.record.id = 3;
    s.answer_calls(0, be32(0x0000002A));
    // The second value has its high bit set, so a word cut short or reordered would show in the
    // comparison below.
    Pair args = {7, 0xFFFFFFFE};
    uint32_t result = 0;
    ASSERT_EQ(0u, clnt_call(&s.record, 2, xdr_pair, &args, xdr_u_int, &result, 25));
    EXPECT_EQ(42u, result);
    ASSERT_EQ(1u, s.connection.sent.size());
    EXPECT_EQ(0u, s.connection.sent[0].type);
    // Three parts in a row: the client id as a little-endian word (00 D0 C1 00), the 8-byte call
    // header with object 3 and procedure 2, and the arguments as big-endian words.
    EXPECT_TRUE(same_bytes(cat({le32(0x00C1D000), call_header(3, 2, 0x51, 0), be32(7),
                                be32(0xFFFFFFFE)}),
                           s.connection.sent[0].bytes));
    EXPECT_TRUE(same_bytes(reply_header(0, 0), last_reply()));
}

// The method field is one byte: every number it carries goes out as it is,
// and any larger one is refused before anything is built or sent.
TEST(ClntCall, ProcedureNumbersAboveTheMethodFieldAreRefusedAndNothingIsSent) {
    // The values sit at both ends of the byte and around 0x80, where a signed byte would turn
    // negative.
    for (uint32_t procedure : {0u, 1u, 0x7Fu, 0x80u, 0xFEu, 0xFFu}) {
        ScriptedService s;
        // The answer depends on the procedure, so a result left from an earlier round cannot pass
        // for this one.
        s.answer_calls(0, be32(procedure + 1));
        uint32_t result = 0;
        ASSERT_EQ(0u, clnt_call(&s.record, procedure, xdr_void, nullptr, xdr_u_int, &result, 25))
            << procedure;
        EXPECT_EQ(procedure + 1, result);
        ASSERT_EQ(1u, s.connection.sent.size());
        // Offset 6 is the four bytes of the client id plus the method field's offset of 2 in the
        // header.
        EXPECT_EQ(procedure, s.connection.sent[0].bytes.at(6)) << procedure;
    }
    // The low byte of these numbers is zero. Cut down to 8 bits they would become procedure 0, a
    // valid call, so a missing check would show up as a message sent.
    const struct {
        uint32_t procedure;
        const char* line;
    } refused[] = {
        {0x100u, "E_RPCENV_PARAM(-10) Invalid parameter: procedure 256 does not fit the 8-bit "
                 "method field; the call is refused, nothing sent\n"},
        {0x10000u, "E_RPCENV_PARAM(-10) Invalid parameter: procedure 65536 does not fit the "
                   "8-bit method field; the call is refused, nothing sent\n"},
        {0xFFFFFF00u, "E_RPCENV_PARAM(-10) Invalid parameter: procedure 4294967040 does not fit "
                      "the 8-bit method field; the call is refused, nothing sent\n"},
    };
    for (const auto& row : refused) {
        ScriptedService s;
        s.answer_calls(0, be32(1));
        uint32_t result = 0;
        std::string out = stdout_of([&] {
            EXPECT_EQ(7u, clnt_call(&s.record, row.procedure, xdr_void, nullptr, xdr_u_int,
                                    &result, 25));
            // The second call has no result routine and takes the path that does not wait. It must
            // be refused in the same way, which is why the line is expected twice.
            EXPECT_EQ(7u, clnt_call(&s.record, row.procedure, xdr_void, nullptr, nullptr,
                                    nullptr, 25));
        });
        EXPECT_EQ(std::string(row.line) + row.line, out);
        // The refusal is also stored as the status of the last reply, where clnt_perror finds it.
        EXPECT_EQ(7, rpc_state.last_reply.bytes[2]);
        EXPECT_TRUE(s.connection.sent.empty()) << row.procedure;
        EXPECT_EQ(0u, s.connection.receive_calls);
    }
}

// With sid 0 the message type is 0 and the client id leads the bytes. With another sid that value
// becomes the type and the header comes first.
TEST(ClntCall, CallToANonZeroPortHasNoPrefixAndNegativePortsAreSignExtended) {
    ScriptedService s;
    s.record.sid = 0x0E00;
    uint32_t v = 5;
    ASSERT_EQ(0u, clnt_call(&s.record, 1, xdr_u_int, &v, nullptr, nullptr, 25));
    // The 16-bit value 0xFFFE is -2 when signed, and widened to 32 bits it becomes 0xFFFFFFFE, the
    // type expected below.
    s.record.sid = 0xFFFE;
    ASSERT_EQ(0u, clnt_call(&s.record, 1, xdr_u_int, &v, nullptr, nullptr, 25));
    EXPECT_EQ(0x0E00u, s.connection.sent[0].type);
    EXPECT_TRUE(same_bytes(cat({call_header(0, 1, 0x51, 0), be32(5)}), s.connection.sent[0].bytes));
    EXPECT_EQ(0xFFFFFFFEu, s.connection.sent[1].type);
}

TEST(ClntCall, SequenceCountsEveryCallAndWrapsAfter65536) {
    ScriptedService s;
    s.record.sid = 9;  // no prefix: the sequence is at offset 6
    // One call more than the 16-bit field can number: call 65535 carries 0xFFFF, and call 65536
    // starts again at 0.
    for (uint32_t i = 0; i < 65537; ++i)
        ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, nullptr, nullptr, 25));
    auto sequence = [&](size_t i) {
        const Bytes& b = s.connection.sent.at(i).bytes;
        // The field is little-endian, low byte first.
        return b[6] | (b[7] << 8);
    };
    EXPECT_EQ(0, sequence(0));
    EXPECT_EQ(1, sequence(1));
    EXPECT_EQ(65535, sequence(65535));
    EXPECT_EQ(0, sequence(65536));
    // The state holds the number for the next call: after 65537 calls that is 65537 - 65536 = 1.
    EXPECT_EQ(1u, rpc_state.call_sequence);
}

TEST(ClntCall, NullResultRoutineSendsWithoutWaitingAndKeepsTheLastReply) {
    ScriptedService s;
    s.answer_calls(0, be32(1));
    uint32_t r = 0;
    ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    // A complete call comes first, so that there is a known reply which the next call could
    // overwrite.
    Bytes before = last_reply();
    s.connection.queue(0x51, reply_header(4, 99));  // would be taken if anyone waited
    // The first call has already received, so the count is compared with this value and not with
    // zero.
    uint32_t receives = s.connection.receive_calls;
    EXPECT_EQ(0u, clnt_call(&s.record, 1, xdr_void, nullptr, nullptr, nullptr, 25));
    EXPECT_EQ(receives, s.connection.receive_calls);
    EXPECT_TRUE(same_bytes(before, last_reply()));
}

TEST(ClntCall, NullArgumentPointerSendsTheHeaderAloneWhateverTheRoutine) {
    ScriptedService s(0x01020304);
    // xdr_fails would end the call with status 5 if it were run. Status 0 shows that a null
    // argument pointer skips the routine.
    ASSERT_EQ(0u, clnt_call(&s.record, 4, xdr_fails, nullptr, nullptr, nullptr, 25));
    EXPECT_TRUE(same_bytes(cat({le32(0x01020304), call_header(0, 4, 0x51, 0)}),
                           s.connection.sent.at(0).bytes));
}

TEST(ClntCall, ReplyWithAForeignSequenceEndsTheWaitAllTheSame) {
    ScriptedService s;
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent&) {
        // The call goes out with sequence 0 and the reply names 0xBEEF. The client takes it as the
        // answer without comparing the two, so its result and header are the ones kept.
        c.queue(0x51, cat({reply_header(0, 0xBEEF), be32(77)}));
    };
    uint32_t r = 0;
    EXPECT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_EQ(77u, r);
    EXPECT_TRUE(same_bytes(reply_header(0, 0xBEEF), last_reply()));
}

// Every status a call can end with, where it comes from, and its text.
TEST(ClntCall, StatusesZeroToTenWithTheirTexts) {
    // One way to reach a status: arrange prepares the connection, and encode is the argument
    // routine. Statuses 1 to 4 and 9 are carried by the reply itself, while 5 to 8 and 10 are
    // found on the calling side.
    struct Row {
        uint32_t status;
        const char* text;
        std::function<void(ScriptedService&)> arrange;
        XdrProc encode;
    } rows[] = {
        {0, "OK", [](ScriptedService& s) { s.answer_calls(0, be32(1)); }, xdr_u_int},
        {1, "Bad object handle", [](ScriptedService& s) { s.answer_calls(1, {}); }, xdr_u_int},
        {2, "Bad method number", [](ScriptedService& s) { s.answer_calls(2, {}); }, xdr_u_int},
        {3, "Cannot decode arguments", [](ScriptedService& s) { s.answer_calls(3, {}); }, xdr_u_int},
        {4, "Cannot encode result", [](ScriptedService& s) { s.answer_calls(4, {}); }, xdr_u_int},
        {5, "Cannot encode arguments", [](ScriptedService&) {}, xdr_fails},
        // A status-0 reply without the result word.
        {6, "Cannot decode results", [](ScriptedService& s) { s.answer_calls(0, {}); }, xdr_u_int},
        {7, "Send to DSP failed", [](ScriptedService& s) { s.connection.send_result = -1; }, xdr_u_int},
        {8, "Receive from DSP failed", [](ScriptedService&) {}, xdr_u_int},
        {9, "Receive timed out", [](ScriptedService& s) { s.answer_calls(9, {}); }, xdr_u_int},
        {10, "Bad reply received",
         [](ScriptedService& s) {
             s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent&) {
                 // Four bytes are fewer than the 8 of a reply header, so there is no status to
                 // read and the client sets 10 itself.
                 c.queue(0x51, {0, 0, 0, 2});
             };
         },
         xdr_u_int},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        // A new service for each row keeps its sent list and its script apart from the rows
        // before.
        ScriptedService s;
        r.arrange(s);
        uint32_t arg = 1, result = 0;
        uint32_t status = 0;
        std::string reported = stdout_of(
            [&] { status = clnt_call(&s.record, 0, r.encode, &arg, xdr_u_int, &result, 25); });
        EXPECT_EQ(r.status, status);
        // Statuses set on the calling side are written to the same byte as those from a reply, so
        // clnt_perror can print either kind.
        EXPECT_EQ(r.status, rpc_state.last_reply.bytes[2]);
        // Status 5 ends the call before the send, and with status 7 the send itself fails. In the
        // other rows the call has gone out.
        EXPECT_EQ(r.status == 5 || r.status == 7, s.connection.sent.empty());
        // Only the transport's own failures print (send: status 7).
        EXPECT_EQ(r.status == 7, !reported.empty()) << reported;
        // The record passed is null: the text comes from the status of the last reply, not from a
        // connection.
        EXPECT_EQ(std::string("call; RPC Error Status: ") + r.text + "\n",
                  stdout_of([] { clnt_perror(nullptr, "call"); }));
        EXPECT_STREQ(r.text, rpc_status_text(r.status));
    }
    // 11 is the first number without a text, and 255 is the largest the status byte can hold.
    EXPECT_STREQ("Unknown status returned", rpc_status_text(11));
    EXPECT_STREQ("Unknown status returned", rpc_status_text(255));
    rpc_state.last_reply.bytes[2] = 12;
    EXPECT_EQ("x; RPC Error Status: Unknown status returned\n",
              stdout_of([] { clnt_perror(nullptr, "x"); }));
}

TEST(ClntCall, SendAndReceiveFailuresAreReportedOnceInTheLogAndOnStdout) {
    ScratchDirectory dir;
    enable_log(dir.path());
    ScriptedService s;
    s.connection.error_text = "write timeout";
    s.connection.send_result = -1;
    uint32_t r = 0;
    std::string out = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    });
    // Comparing the whole output also shows that the line is printed once.
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: write timeout\n", out);
    s.connection.send_result = 0;
    s.connection.error_text = "read timeout";
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent&) {
        // The adapter's own result, -5, does not reach the caller: the call ends with status 8,
        // and the report has code -6 with the adapter's text.
        c.queue_result(-5);
    };
    out = stdout_of([&] {
        EXPECT_EQ(8u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    });
    EXPECT_EQ("E_RPCENV_IO_ERROR(-6) No connection: read timeout\n", out);
    std::string log = log_text();
    EXPECT_EQ(1u, count_of(log, "E_RPCENV_IO_ERROR(-6) No connection: write timeout"));
    EXPECT_EQ(1u, count_of(log, "E_RPCENV_IO_ERROR(-6) No connection: read timeout"));
}

// Nothing is queued, so the wait ends without a message. The status is 8, as for a failed receive,
// and the empty output is what tells the two apart.
TEST(ClntCall, NoMessageEndsTheWaitSilentlyWithStatusEight) {
    ScriptedService s;
    uint32_t r = 0;
    std::string out = stdout_of([&] {
        EXPECT_EQ(8u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    });
    EXPECT_EQ("", out);
}

TEST(ClntCall, UnopenedHandleIsRefusedAtTheSend) {
    ScriptedService s;
    // A kind of 0 makes the handle count as not open, although the record still points to it.
    s.handle->kind = 0;
    uint32_t r = 0;
    std::string out = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
        // A null record gets the same status and the same line as the unopened handle, hence two
        // lines below.
        EXPECT_EQ(7u, clnt_call(nullptr, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    });
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n",
              out);
    EXPECT_TRUE(s.connection.sent.empty());
}

TEST(ClntCall, RecordOfALocalObjectFailsWithStatusSevenAndAReport) {
    ScriptedService s;  // a service is open, but the record does not name it
    // The handle field holds the marker EMU_LOCAL_HANDLE in place of a connection. The call must
    // not fall back on the open service, so nothing may be sent or received through it.
    EmuConnection local = {3, 0x51, 0, EMU_LOCAL_HANDLE};
    uint32_t r = 0;
    std::string out = stdout_of([&] {
        EXPECT_EQ(7u, clnt_call(&local, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    });
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object "
              "(EMU_LOCAL_HANDLE)\n",
              out);
    EXPECT_EQ(7, rpc_state.last_reply.bytes[2]);
    EXPECT_TRUE(s.connection.sent.empty());
    EXPECT_EQ(0u, s.connection.receive_calls);
}

TEST(ClntCreate, WithoutAConnectionTheLookupFailsAndNothingIsMade) {
    // No service is set up in this test, so the lookup has no default connection to go through.
    std::string out = stdout_of([] { EXPECT_EQ(nullptr, clnt_create("echo")); });
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n", out);
    EXPECT_EQ(nullptr, clnt_create(nullptr));
}

TEST(ClntCreate, LooksTheNameUpThroughTheDefaultConnection) {
    ScriptedService s(0x00C1D000);
    // clnt_create takes a name and no connection, so the lookup finds its way through this shared
    // record.
    rpc_state.default_connection = s.record;
    s.answer_calls(0, cat({be32(0), be32(2)}));  // status 0, object id 2
    EmuConnection* c = clnt_create("echo");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(2, c->id);
    // Only the id is filled in: pid, sid and handle stay zero, so the record does not name a
    // connection yet.
    EXPECT_EQ(0, c->pid);
    EXPECT_EQ(0, c->sid);
    EXPECT_EQ(nullptr, c->handle);
    clnt_destroy(c);
    // The lookup is itself a call, to procedure 2 of object 0, with the name as XDR text followed
    // by a zero word.
    EXPECT_TRUE(same_bytes(cat({le32(0x00C1D000), call_header(0, 2, 0x51, 0), xdr_text("echo"),
                                be32(0)}),
                           s.connection.sent.at(0).bytes));

    // Both replies have RPC status 0, so the failure lies in the result words: an id of 0xFFFF
    // means no object, and a lookup status other than 0 counts even when a usable id such as 4
    // follows.
    struct Row {
        const char* what;
        Bytes results;
    } misses[] = {
        {"no such object", cat({be32(0), be32(0xFFFF)})},
        {"lookup status 1", cat({be32(1), be32(4)})},
    };
    for (const Row& r : misses) {
        SCOPED_TRACE(r.what);
        s.answer_calls(0, r.results);
        EXPECT_EQ(nullptr, clnt_create("nothing"));
    }
    s.answer_calls(3, {});  // the call itself failed
    EXPECT_EQ(nullptr, clnt_create("nothing"));
}

TEST(ClntFreeresult, ReleasesADecodedStringAndAnswersTheRoutine) {
    // Exactly the encoded size of "abcde": 4 bytes of length, 5 of text and 3 of padding.
    uint8_t wire[12];
    XdrStream x;
    xdrmem_create(&x, wire, sizeof wire, XDR_OP_ENCODE);
    char text[] = "abcde";
    char* p = text;
    ASSERT_EQ(1, xdr_wrapstring(&x, &p));
    xdrmem_create(&x, wire, sizeof wire, XDR_OP_DECODE);
    // Starts as null, so the routine allocates the string, which clnt_freeresult has to release.
    char* decoded = nullptr;
    ASSERT_EQ(1, xdr_wrapstring(&x, &decoded));
    ASSERT_STREQ("abcde", decoded);
    EXPECT_EQ(1, clnt_freeresult(xdr_wrapstring, &decoded));
    // The pointer is cleared along with the release, so the caller is not left with a stale
    // address.
    EXPECT_EQ(nullptr, decoded);
    // The return value is the routine's own, here the 0 of xdr_fails.
    EXPECT_EQ(0, clnt_freeresult(xdr_fails, &decoded));
}

TEST(XdrHandleVarp, ReferencesTravelAsOneSignExtendedWord) {
    // The byte arrays below are big-endian, so the word order is set first.
    xdr_set_network_order();
    uint8_t wire[4];
    XdrStream x;
    xdrmem_create(&x, wire, sizeof wire, XDR_OP_ENCODE);
    // The 16-bit id 0xFFFF is -1 when signed and fills the whole word with ones, while 5 below
    // gets zeros in front. The other fields do not travel.
    EmuConnection ref = {0xFFFF, 1, 2, nullptr};
    ASSERT_EQ(1, xdr_HandleVarp(&x, &ref));
    EXPECT_TRUE(same_bytes({0xFF, 0xFF, 0xFF, 0xFF}, Bytes(wire, wire + 4)));
    xdrmem_create(&x, wire, sizeof wire, XDR_OP_ENCODE);
    ref.id = 5;
    ASSERT_EQ(1, xdr_HandleVarp(&x, &ref));
    EXPECT_TRUE(same_bytes({0, 0, 0, 5}, Bytes(wire, wire + 4)));

    // Decoding makes a record on the connection the message came over.
    uint8_t word[] = {0x00, 0x01, 0x00, 0x05};
    // Any non-null address will do, because the test compares the pointer and does not look behind
    // it.
    RpcenvHandle* some_handle = reinterpret_cast<RpcenvHandle*>(&ref);
    EmuConnection origin = {9, 0x51, 0x0E00, some_handle};
    xdrmem_create(&x, word, sizeof word, XDR_OP_DECODE);
    // The stream carries the origin record, from which decoding copies pid, sid and handle.
    x.user_data = &origin;
    EmuConnection decoded = {};
    ASSERT_EQ(1, xdr_HandleVarp(&x, &decoded));
    EXPECT_EQ(5, decoded.id);
    EXPECT_EQ(0x51, decoded.pid);
    EXPECT_EQ(0x0E00, decoded.sid);
    EXPECT_EQ(some_handle, decoded.handle);

    // An exhausted stream leaves the id at 0xFFFF; no origin fails at once.
    ASSERT_EQ(0, xdr_HandleVarp(&x, &decoded));
    EXPECT_EQ(0xFFFF, decoded.id);
    XdrStream no_origin = {};
    xdrmem_create(&no_origin, word, sizeof word, XDR_OP_DECODE);
    no_origin.user_data = nullptr;
    EmuConnection untouched = {1, 2, 3, nullptr};
    EXPECT_EQ(0, xdr_HandleVarp(&no_origin, &untouched));
    // The record keeps its id, which shows that the origin is checked before anything is written.
    EXPECT_EQ(1, untouched.id);

    XdrStream f = {};
    f.op = XDR_OP_FREE;
    // A reference owns no memory of its own, so freeing it succeeds without a buffer or an origin.
    EXPECT_EQ(1, xdr_HandleVarp(&f, &decoded));
    uint32_t bad_op = 7;
    // Copied in as bytes, because 7 is none of the stream's operations.
    std::memcpy(&f.op, &bad_op, sizeof bad_op);
    EXPECT_EQ(0, xdr_HandleVarp(&f, &decoded));
}

namespace {

// A disconnect asked for in the middle of a call, from where a host or an
// adapter can ask for it: the handle stays open until the call is done with
// it, the call fails, and then the service closes.
RpcenvHandle* closing_handle = nullptr;
// Taken right after the disconnect request, while the call is still running. Each test clears it
// first, so true proves that the request was made and put off.
bool live_after_close_request = false;

// Works on the file's globals, because XDR routines and adapter methods have no parameter through
// which a test could hand them the handle.
void request_close() {
    RPCENV_disconnect(closing_handle);
    live_after_close_request = rpcenv_handle_is_live(closing_handle);
}

// Asks for the close after the first word, so the second one can be decoded only if the receive
// area is still there.
int32_t QLX_CALL xdr_pair_closing_between(XdrStream* xdrs, void* object) {
    Pair* p = static_cast<Pair*>(object);
    if (!xdr_u_int(xdrs, &p->a)) return 0;
    request_close();
    return xdr_u_int(xdrs, &p->b);
}

// An adapter whose receive disconnects the service it delivers to.
class ClosingReceiveConnection : public ScriptedConnection {
public:
    int32_t Receive(uint32_t* sender, uint32_t* type, void* buffer, uint32_t capacity,
                    uint32_t* length, int32_t timeout_ms) override {
        // The message is already in the caller's buffer when the close is asked for.
        int32_t result = ScriptedConnection::Receive(sender, type, buffer, capacity, length, timeout_ms);
        request_close();
        return result;
    }
};

}  // namespace

TEST(ClntCall, DisconnectDuringTheCallTakesEffectWhenTheCallEndsAndTheCallFails) {
    enum class Where { result_routine, adapter_receive, adapter_send };
    for (Where where : {Where::result_routine, Where::adapter_receive, Where::adapter_send}) {
        SCOPED_TRACE(static_cast<int>(where));
        ScriptedService s;
        ClosingReceiveConnection closing_receive;
        ScriptedConnection* adapter = &s.connection;
        if (where == Where::adapter_receive) adapter = &closing_receive;
        // The handle is pointed at the adapter of this round, while the record and the handle
        // itself stay the same.
        s.handle->connection = adapter;
        closing_handle = s.handle;
        live_after_close_request = false;
        adapter->on_send = [where](ScriptedConnection& c, const ScriptedConnection::Sent& sent) {
            // Index 10 is the low byte of the sequence: 4 bytes of client id plus offset 6 in the
            // header. The reply is queued before any close, so it is ready even where it must not
            // be taken.
            c.queue(0, cat({reply_header(0, sent.bytes[10]), be32(0x11111111), be32(0x22222222)}));
            if (where == Where::adapter_send) request_close();
        };
        Pair result = {};
        XdrProc decode = where == Where::result_routine ? xdr_pair_closing_between : xdr_pair;
        // Status 8 is expected even where both words were decoded: a result does not count once
        // its connection is going away.
        EXPECT_EQ(8u, clnt_call(&s.record, 1, xdr_void, nullptr, decode, &result, 25));
        EXPECT_TRUE(live_after_close_request);
        if (where == Where::adapter_send) {
            // Closed before the wait: nothing is received or decoded.
            EXPECT_EQ(0u, s.connection.receive_calls);
            EXPECT_EQ(0u, result.a);
        } else {
            // The reply was read from the receive area before it went.
            EXPECT_EQ(0x11111111u, result.a);
            EXPECT_EQ(0x22222222u, result.b);
        }
        EXPECT_EQ(8, rpc_state.last_reply.bytes[2]);
        // The close that was put off has happened by the time clnt_call returns.
        EXPECT_FALSE(rpcenv_handle_is_live(s.handle));
        // One of the two adapters was in use, so the sum shows a single send, without a retry.
        EXPECT_EQ(1u, s.connection.sent.size() + closing_receive.sent.size());
    }
}

TEST(ClntCall, DisconnectInsideTheSendOfACallWithoutReplyClosesAfterTheSend) {
    ScriptedService s;
    closing_handle = s.handle;
    live_after_close_request = false;
    s.connection.on_send = [](ScriptedConnection&, const ScriptedConnection::Sent&) {
        request_close();
    };
    uint32_t v = 9;
    // Without a result routine there is no receive to fail, so the close is reported as a failed
    // send, status 7.
    EXPECT_EQ(7u, clnt_call(&s.record, 3, xdr_u_int, &v, nullptr, nullptr, 25));
    EXPECT_TRUE(live_after_close_request);
    EXPECT_FALSE(rpcenv_handle_is_live(s.handle));
    // The message did go out although the call reports a failure.
    EXPECT_EQ(1u, s.connection.sent.size());
}
