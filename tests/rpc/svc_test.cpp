// The registry of host objects and the dispatcher: calls the probe makes
// while the host waits are served and answered with exact bytes, and the
// host's own connection service passes calls back to the probe.
#include <gtest/gtest.h>

#include "rpc/clnt_internal.h"
#include "rpc/svc_internal.h"
#include "rpc/xdr_internal.h"
#include "rpc/xdr_word.h"
#include "support/scripted_connection.h"

using namespace QZ_VRN;
using namespace qlx_test;

namespace {

const uint16_t PROBE_PORT = 0x0E00;
const uint32_t HOST_PORT = 0x51;

// A host object "adder": method 0 adds two words, method 1 has no reply,
// method 2 answers null, method 3 takes a string and answers its length.
struct AddArgs {
    uint32_t a;
    uint32_t b;
};
struct TextArgs {
    char* text;
    uint32_t extra;
};
uint32_t add_result;
uint32_t no_reply_value;
uint32_t handler_calls;
EmuConnection last_caller;

int32_t QLX_CALL xdr_add_args(XdrStream* x, void* o) {
    AddArgs* a = static_cast<AddArgs*>(o);
    return xdr_u_int(x, &a->a) && xdr_u_int(x, &a->b);
}
int32_t QLX_CALL xdr_text_args(XdrStream* x, void* o) {
    TextArgs* t = static_cast<TextArgs*>(o);
    return xdr_string(x, &t->text, 100) && xdr_u_int(x, &t->extra);
}
void* QLX_CALL add(EmuConnection* caller, void* args) {
    ++handler_calls;
    last_caller = *caller;
    AddArgs* a = static_cast<AddArgs*>(args);
    add_result = a->a + a->b;
    return &add_result;
}
void* QLX_CALL remember(EmuConnection*, void* args) {
    ++handler_calls;
    no_reply_value = static_cast<AddArgs*>(args)->a;
    return nullptr;
}
void* QLX_CALL answer_null(EmuConnection*, void*) {
    ++handler_calls;
    return nullptr;
}
void* QLX_CALL text_length(EmuConnection*, void* args) {
    ++handler_calls;
    add_result = static_cast<uint32_t>(std::strlen(static_cast<TextArgs*>(args)->text));
    return &add_result;
}

QLX_PROCEDURE_TABLE(4) adder_table = {
    4,
    {
        {add, xdr_add_args, sizeof(AddArgs), xdr_u_int, 4},
        {remember, xdr_add_args, sizeof(AddArgs), nullptr, 0},
        {answer_null, nullptr, 0, xdr_u_int, 4},
        {text_length, xdr_text_args, sizeof(TextArgs), xdr_u_int, 4},
    },
};
ProcedureTable* adder() { return reinterpret_cast<ProcedureTable*>(&adder_table); }

// The host waits for the reply to its call 0 on port 0x51; before it the
// probe sends `incoming` to the host. Answers the calls's status.
uint32_t wait_with_incoming(ScriptedService& s, const std::vector<Bytes>& incoming,
                            uint32_t* result) {
    s.connection.on_send = [incoming](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type != 0) return;  // only the host's own call is answered
        for (const Bytes& b : incoming) c.queue(HOST_PORT, b);
        c.queue(HOST_PORT, cat({reply_header(0, 0), be32(1234)}));
    };
    return clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, result, 25);
}

}  // namespace

TEST(SvcRegistry, BeforeTheFirstResetNothingRegistersOrIsFound) {
    ServiceDescriptor d = {adder(), "adder", 0};
    EXPECT_EQ(0, svc_register(&d, 1));
    EXPECT_EQ(-1, svc_lookup_name("adder", 0));
    EXPECT_EQ(1, svc_register(&d, 0));
}

TEST(SvcRegistry, ConnectionServiceIsObjectZeroAndNineteenSlotsRemain) {
    svc_reset();
    svc_register_builtin();
    EXPECT_EQ(0, svc_lookup_name("varpconnection", 0));
    EXPECT_EQ(-1, svc_lookup_name("varpconnection", 1));
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("object" + std::to_string(i));
    std::vector<ServiceDescriptor> many;
    for (const std::string& n : names) many.push_back({adder(), n.c_str(), 0});
    EXPECT_EQ(0, svc_register(many.data(), 20));
    for (int i = 0; i < 19; ++i) EXPECT_EQ(i + 1, svc_lookup_name(names[i].c_str(), 0));
    EXPECT_EQ(-1, svc_lookup_name("object19", 0));
    EXPECT_EQ(0, svc_register(many.data(), 1));
    EXPECT_EQ(-1, svc_lookup_name(nullptr, 0));
}

TEST(SvcRegistry, LaterRegistrationOfTheSameNameAndTagIsFoundFirst) {
    svc_reset();
    ServiceDescriptor d[] = {{adder(), "twin", 4}, {adder(), "twin", 4}, {adder(), "twin", 5}};
    ASSERT_EQ(1, svc_register(d, 3));
    EXPECT_EQ(1, svc_lookup_name("twin", 4));
    EXPECT_EQ(2, svc_lookup_name("twin", 5));
    EXPECT_EQ(-1, svc_lookup_name("twin", 0));
    svc_reset();  // empties both tables
    EXPECT_EQ(-1, svc_lookup_name("twin", 4));
}

TEST(SvcRegistry, ProcedureWhoseArgumentsExceedTheAreaIsRefused) {
    ScriptedService s;
    QLX_PROCEDURE_TABLE(1) big = {1, {{add, xdr_add_args, SVC_ARGUMENT_AREA_SIZE + 1, xdr_u_int, 4}}};
    QLX_PROCEDURE_TABLE(1) edge = {1, {{add, xdr_add_args, SVC_ARGUMENT_AREA_SIZE, xdr_u_int, 4}}};
    ServiceDescriptor d[] = {{reinterpret_cast<ProcedureTable*>(&edge), "edge", 0},
                             {reinterpret_cast<ProcedureTable*>(&big), "big", 0},
                             {adder(), "after", 0}};
    EXPECT_EQ(0, svc_register(d, 3));
    EXPECT_EQ(1, svc_lookup_name("edge", 0));
    EXPECT_EQ(-1, svc_lookup_name("big", 0));
    EXPECT_EQ(-1, svc_lookup_name("after", 0));
    // Its would-be object id is still free: a call there is a bad object.
    uint32_t r = 0;
    ASSERT_EQ(0u, wait_with_incoming(s, {call_header(2, 0, PROBE_PORT, 1)}, &r));
    EXPECT_TRUE(same_bytes(reply_header(1, 1), s.connection.sent.at(1).bytes));
    ServiceDescriptor next = {adder(), "next", 0};
    EXPECT_EQ(1, svc_register(&next, 1));
    EXPECT_EQ(2, svc_lookup_name("next", 0));
}

TEST(SvcDispatch, RegisteredObjectIsServedWhileTheHostWaits) {
    ScriptedService s(0x00C1D000);
    ServiceDescriptor d = {adder(), "adder", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    uint32_t r = 0;
    ASSERT_EQ(0u, wait_with_incoming(s, {cat({call_header(1, 0, PROBE_PORT, 0x1234), be32(40),
                                              be32(2)})},
                                     &r));
    EXPECT_EQ(1234u, r);
    ASSERT_EQ(2u, s.connection.sent.size());
    EXPECT_EQ(PROBE_PORT, s.connection.sent[1].type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 0x1234), be32(42)}), s.connection.sent[1].bytes));
    // The handler saw where the call came from.
    EXPECT_EQ(1, last_caller.id);
    EXPECT_EQ(PROBE_PORT, last_caller.sid);
    EXPECT_EQ(HOST_PORT, last_caller.pid);
    EXPECT_EQ(s.handle, last_caller.handle);
}

// Each row: what the probe sends the host, and the host's answer (none for
// a method without reply). The host's own wait goes on after every one.
TEST(SvcDispatch, BadCallsAreAnsweredWithTheirStatus) {
    struct Row {
        const char* what;
        Bytes call;
        bool answered;
        Bytes reply;
        uint32_t handler_calls;
    } rows[] = {
        {"object above 19", call_header(25, 0, PROBE_PORT, 3), true, reply_header(1, 3), 0},
        {"free slot", call_header(7, 0, PROBE_PORT, 4), true, reply_header(1, 4), 0},
        {"bad method", call_header(1, 4, PROBE_PORT, 5), true, reply_header(2, 5), 0},
        {"arguments cut short", cat({call_header(1, 0, PROBE_PORT, 6), be32(1)}), true,
         reply_header(3, 6), 0},
        {"string too long", cat({call_header(1, 3, PROBE_PORT, 6), xdr_text(std::string(101, 'x')), be32(0)}),
         true, reply_header(3, 6), 0},
        {"second field missing after a string", cat({call_header(1, 3, PROBE_PORT, 6), xdr_text("abc")}),
         true, reply_header(3, 6), 0},
        {"null result", call_header(1, 2, PROBE_PORT, 7), true, reply_header(4, 7), 1},
        {"no reply", cat({call_header(1, 1, PROBE_PORT, 8), be32(9), be32(9)}), false, {}, 1},
        {"string argument", cat({call_header(1, 3, PROBE_PORT, 9), xdr_text("hello"), be32(0)}),
         true, cat({reply_header(0, 9), be32(5)}), 1},
        {"reply port 0 gets the client id in front",
         cat({call_header(1, 0, 0, 10), be32(1), be32(1)}), true,
         cat({le32(0x00C1D000), reply_header(0, 10), be32(2)}), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedService s(0x00C1D000);
        ServiceDescriptor d = {adder(), "adder", 0};
        ASSERT_EQ(1, svc_register(&d, 1));
        handler_calls = 0;
        uint32_t r = 0;
        EXPECT_EQ(0u, wait_with_incoming(s, {row.call}, &r));
        EXPECT_EQ(1234u, r);
        EXPECT_EQ(row.handler_calls, handler_calls);
        ASSERT_EQ(row.answered ? 2u : 1u, s.connection.sent.size());
        if (row.answered) {
            EXPECT_TRUE(same_bytes(row.reply, s.connection.sent[1].bytes));
            uint16_t reply_port = static_cast<uint16_t>(row.call[4] | (row.call[5] << 8));
            EXPECT_EQ(reply_port, s.connection.sent[1].type);
        }
    }
    EXPECT_EQ(9u, no_reply_value);
}

TEST(SvcDispatch, ReplyPortIsSignExtendedAndOddDirectionsEndTheWait) {
    ScriptedService s;
    ServiceDescriptor d = {adder(), "adder", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    uint32_t r = 0;
    // Direction 0 is served like a call and the wait goes on.
    ASSERT_EQ(0u, wait_with_incoming(s, {cat({call_header(1, 0, 0xFFF0, 1, 0), be32(1), be32(2)})},
                                     &r));
    EXPECT_EQ(0xFFFFFFF0u, s.connection.sent.at(1).type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 1), be32(3)}), s.connection.sent.at(1).bytes));
    // Direction 3 is served, then ends the wait as a failed receive.
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type == 0) c.queue(HOST_PORT, cat({call_header(1, 0, PROBE_PORT, 2, 3), be32(5), be32(5)}));
    };
    EXPECT_EQ(8u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 2), be32(10)}), s.connection.sent.back().bytes));
}

TEST(SvcDispatch, ServedCallsDoNotTurnAFailedWaitIntoSuccess) {
    ScriptedService s;
    ServiceDescriptor d = {adder(), "adder", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    // The probe calls method 0 (byte 2 = 0) and then falls silent.
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type == 0) c.queue(HOST_PORT, cat({call_header(1, 0, PROBE_PORT, 2), be32(5), be32(5)}));
    };
    uint32_t r = 0;
    EXPECT_EQ(8u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_EQ(8, rpc_state.last_reply.bytes[2]);
}

// What the dispatcher tells the wait to do next, one row per kind of message
// a wait meets: the rows the transport acts on (keep waiting, reply, fail).
TEST(SvcDispatch, AnswersTheWaitWithWhatItDoesNext) {
    ScriptedService s;
    // The one-time initialisation installed this dispatcher in the transport.
    EXPECT_TRUE(transport_state.dispatcher == &svc_dispatch);
    ServiceDescriptor d = {adder(), "adder", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    const Bytes channel = cat({le16(4), le16(0xE0FF), le32(1), le32(2), le32(3), le32(0), be32(9)});
    struct Row {
        const char* what;
        Bytes message;
        DispatchResult answer;
        size_t sent;            // replies the dispatcher sent the probe
        uint8_t header_status;  // byte 2 of the waiting call's header after it
    };
    const Row rows[] = {
        {"the awaited reply", cat({reply_header(0, 7), be32(3)}), DispatchResult::reply, 0, 0},
        {"a call", cat({call_header(1, 0, PROBE_PORT, 1), be32(1), be32(2)}),
         DispatchResult::keep_waiting, 1, 0x55},
        {"a call without a reply", cat({call_header(1, 1, PROBE_PORT, 2), be32(1), be32(2)}),
         DispatchResult::keep_waiting, 0, 0x55},
        {"direction 0, served as a call", cat({call_header(1, 0, PROBE_PORT, 3, 0), be32(1), be32(2)}),
         DispatchResult::keep_waiting, 1, 0x55},
        {"direction 3, served, then the wait fails",
         cat({call_header(1, 0, PROBE_PORT, 4, 3), be32(1), be32(2)}), DispatchResult::fail, 1, 0x55},
        {"a channel message", channel, DispatchResult::keep_waiting, 0, 0x55},
        {"fewer bytes than a header", Bytes{1, 2, 3, 4}, DispatchResult::keep_waiting, 0, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Bytes message = row.message;
        XdrStream in;
        xdr_mem_open(&in, message.data(), static_cast<uint32_t>(message.size()), XDR_OP_DECODE);
        XdrStream out;
        xdr_mem_open(&out, transport_state.send_buffer.headroom(), RPC_STREAM_SIZE, XDR_OP_ENCODE);
        VarpHeader header = {{0, 0, 0x55, 0, 0, 0, 0, 0}};
        EmuConnection record = s.record;
        const size_t before = s.connection.sent.size();
        EXPECT_TRUE(row.answer == svc_dispatch(&in, &out, &header, &record));
        EXPECT_EQ(row.sent, s.connection.sent.size() - before);
        EXPECT_EQ(row.header_status, header.bytes[2]);
    }
}

// The probe calls the host's connection service, whose handler puts the same
// call back to the probe and passes the probe's answer on.
TEST(SvcDispatch, ConnectionServiceCallsTheProbeBackAndPassesTheAnswerOn) {
    ScriptedService s(0x00C1D000);
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type == 0) {  // the host's own call: the probe asks the host first
            c.queue(HOST_PORT, cat({call_header(0, 2, PROBE_PORT, 40), xdr_text("echo"), be32(0)}));
        } else if (m.type == PROBE_PORT && m.bytes.at(3) == 1) {
            // The host's nested call: answer the lookup with object 2.
            uint16_t seq = static_cast<uint16_t>(m.bytes[6] | (m.bytes[7] << 8));
            c.queue(HOST_PORT, cat({reply_header(0, seq), be32(0), be32(2)}));
        } else if (m.type == PROBE_PORT) {
            // The host answered the probe's call: now the host's own reply.
            c.queue(HOST_PORT, cat({reply_header(0, 0), be32(1234)}));
        }
    };
    uint32_t r = 0;
    ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_EQ(1234u, r);
    ASSERT_EQ(3u, s.connection.sent.size());
    EXPECT_TRUE(same_bytes(cat({le32(0x00C1D000), call_header(0, 0, HOST_PORT, 0)}),
                           s.connection.sent[0].bytes));
    // Same object, same method, same arguments, to the caller's reply port,
    // with the host's port for the answer.
    EXPECT_EQ(PROBE_PORT, s.connection.sent[1].type);
    EXPECT_TRUE(same_bytes(cat({call_header(0, 2, HOST_PORT, 1), xdr_text("echo"), be32(0)}),
                           s.connection.sent[1].bytes));
    EXPECT_EQ(PROBE_PORT, s.connection.sent[2].type);
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 40), be32(0), be32(2)}), s.connection.sent[2].bytes));
}

// Each method of the host's connection service forwards its arguments
// unchanged; methods 0, 2, 3, 6 pass the answer back.
TEST(SvcDispatch, EveryConnectionServiceMethodForwardsItsCall) {
    struct Row {
        uint8_t method;
        Bytes args;
        Bytes probe_answer;  // results of the forwarded call (answered methods)
        bool answered;
    } rows[] = {
        {0, {}, cat({be32(0), be32(0x77)}), true},
        {1, be32(0x1234), {}, false},
        {2, cat({xdr_text("kelpo"), be32(0)}), cat({be32(0), be32(1)}), true},
        {3, cat({xdr_text("ab"), be32(2), be32(3)}), cat({be32(0), be32(201)}), true},
        {4, cat({xdr_text("xyz"), be32(0x100)}), {}, false},
        {5, cat({be32(1), be32(2), be32(3)}), {}, false},
        {6, cat({be32(0x100), be32(3)}), xdr_text("abc"), true},
        {7, be32(0xC0), {}, false},
        {8, cat({be32(0x10), be32(0xDEADBEEF)}), {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.method));
        ScriptedService s(0x00C1D000);
        Bytes probe_answer = row.probe_answer;
        Bytes incoming = cat({call_header(0, row.method, PROBE_PORT, 50), row.args});
        s.connection.on_send = [&](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
            if (m.type == 0) {
                c.queue(HOST_PORT, incoming);
                if (!row.answered) c.queue(HOST_PORT, cat({reply_header(0, 0), be32(1)}));
            } else if (m.bytes.at(3) == 1) {
                uint16_t seq = static_cast<uint16_t>(m.bytes[6] | (m.bytes[7] << 8));
                c.queue(HOST_PORT, cat({reply_header(0, seq), probe_answer}));
            } else {
                c.queue(HOST_PORT, cat({reply_header(0, 0), be32(1)}));
            }
        };
        uint32_t r = 0;
        ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
        ASSERT_EQ(row.answered ? 3u : 2u, s.connection.sent.size());
        // The forwarded call takes the next sequence after the host's own.
        const Bytes& own = s.connection.sent[0].bytes;
        uint16_t next = static_cast<uint16_t>((own[10] | (own[11] << 8)) + 1);
        EXPECT_TRUE(same_bytes(cat({call_header(0, row.method, HOST_PORT, next), row.args}),
                               s.connection.sent[1].bytes));
        if (row.answered) {
            EXPECT_TRUE(same_bytes(cat({reply_header(0, 50), probe_answer}),
                                   s.connection.sent[2].bytes));
        }
    }
}

TEST(SvcDispatch, ForwardedCallThatFailsAnswersStatusTwoInTheResult) {
    ScriptedService s(0x00C1D000);
    s.connection.on_send = [](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        if (m.type == 0)
            c.queue(HOST_PORT, cat({call_header(0, 2, PROBE_PORT, 60), xdr_text("x"), be32(0)}));
        else if (m.bytes.at(3) == 1)  // the probe refuses the forwarded lookup
            c.queue(HOST_PORT, reply_header(1, 1));
        else
            c.queue(HOST_PORT, cat({reply_header(0, 0), be32(1)}));
    };
    uint32_t r = 0;
    ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    ASSERT_EQ(3u, s.connection.sent.size());
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 60), be32(2), be32(0)}), s.connection.sent[2].bytes));
}

TEST(SvcRegistry, ResetSwitchesXdrToNetworkOrder) {
    EXPECT_NE(0u, xdr_little_endian);
    svc_reset();
    EXPECT_EQ(0u, xdr_little_endian);
}

// A probe that answers every call of the host with a call to the host's
// connection service (object 0, method 0), which calls the probe again:
// the nesting stops at its bound, every level gets an error reply, and the
// host is left able to call.
TEST(SvcDispatch, EndlessNestingFromTheProbeStopsAtTheBound) {
    ScriptedService s(0x00C1D000);
    uint16_t probe_sequence = 100;
    s.connection.on_send = [&](ScriptedConnection& c, const ScriptedConnection::Sent& m) {
        size_t at = m.type == 0 ? 4 : 0;
        if (m.bytes.at(at + 3) == 1)
            c.queue(HOST_PORT, call_header(0, 0, PROBE_PORT, probe_sequence++));
    };
    uint32_t r = 0;
    EXPECT_EQ(8u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_EQ(0u, transport_state.wait_depth);

    // The host's own call, then one forwarded call per level but the last.
    const uint32_t levels = RPCENV_MAX_WAIT_DEPTH;
    ASSERT_EQ(2 * levels, s.connection.sent.size());
    EXPECT_EQ(0u, s.connection.sent[0].type);
    for (uint32_t i = 1; i < levels; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PROBE_PORT, s.connection.sent[i].type);
        EXPECT_TRUE(same_bytes(call_header(0, 0, HOST_PORT, static_cast<uint16_t>(i)),
                               s.connection.sent[i].bytes));
    }
    // Innermost first: every level answers its call with the failed
    // stub's status 2.
    for (uint32_t i = 0; i < levels; ++i) {
        SCOPED_TRACE(i);
        uint16_t sequence = static_cast<uint16_t>(100 + levels - 1 - i);
        EXPECT_EQ(PROBE_PORT, s.connection.sent[levels + i].type);
        EXPECT_TRUE(same_bytes(cat({reply_header(0, sequence), be32(2), be32(0)}),
                               s.connection.sent[levels + i].bytes));
    }

    s.answer_calls(0, be32(99));
    ASSERT_EQ(0u, clnt_call(&s.record, 0, xdr_void, nullptr, xdr_u_int, &r, 25));
    EXPECT_EQ(99u, r);
}
