// The host extensions through the shipped library and the simulated probe:
// the raw call against clnt_call byte for byte, serving without a call, the
// channel receiver during waits and serves, the message sink.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"
#include "qlx4xx_varp_ext.h"
#include "support/probe_objects.h"
#include "support/test_os.h"

using namespace e2e;
using qlx_test::reply_header;
using qlx_test::xdr_text;

namespace {

// ------------------------------------------------------------ host object

// "doubler", method 0: u32 -> twice the u32; method 1: u32 -> no reply.
uint32_t doubled = 0;
// The result sits in the namespace-scope `doubled`, so the returned pointer still points at a live
// object after the return, when the reply is encoded from it. The next call overwrites it. Tests
// also read `doubled` directly to see that method 1 ran, since that method sends nothing back.
void* QLX_CALL double_it(EmuConnection*, void* args) {
    doubled = *static_cast<uint32_t*>(args) * 2;
    return &doubled;
}
// Both rows run double_it with a u32 argument of 4 bytes. What makes method 1 reply-less is its
// null result routine and result size 0, not a different function.
QLX_PROCEDURE_TABLE(2) doubler_table = {
    2, {{double_it, xdr_u_int, 4, xdr_u_int, 4}, {double_it, xdr_u_int, 4, nullptr, 0}}};

// Registered once for the process: the object table has 19 free slots.
uint16_t doubler_id(EmuConnection* connection) {
    // The flag outlives the tests, so a second test that asks for the id skips the registration.
    // The lookup below still runs each time, because the record it yields is made for the
    // connection passed in.
    static bool registered = false;
    if (!registered) {
        ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&doubler_table), "doubler", 0};
        // Only an answer of 1, for the one descriptor handed over, sets the flag. After a failure
        // the next caller tries again, and the tests notice by comparing the id with 0xFFFF.
        registered = svc_register(&d, 1) == 1;
    }
    return EMU_local_interface("doubler", connection).id;
}

// ------------------------------------------------------ sink and receiver

struct SinkLine {
    // An owned copy of the text, so a kept line doesn't depend on the sink's pointer after the
    // callback has returned.
    std::string text;
    int32_t kind;
};
// `context` must be the address of a std::vector<SinkLine>, as passed to qlx_set_message_sink, and
// that vector has to live until the sink is replaced or cleared. Lines are appended, so their
// order is the order of printing.
void QLX_CALL keep_line(void* context, const char* text, int32_t kind) {
    static_cast<std::vector<SinkLine>*>(context)->push_back({text, kind});
}

// One delivered channel message, with its payload copied so that it can be compared after the
// serve or call has ended. Equality covers the three values and the payload, length included.
struct ChannelMessage {
    uint32_t value1, value2, value3;
    Bytes data;
    bool operator==(const ChannelMessage& o) const {
        return value1 == o.value1 && value2 == o.value2 && value3 == o.value3 && data == o.data;
    }
};
// `context` is the address of a std::vector<ChannelMessage> that must outlive the registration. A
// null `data` becomes an empty payload, so a message without data compares equal to one written
// with {}.
void QLX_CALL keep_channel_message(void* context, uint32_t value1, uint32_t value2,
                                   uint32_t value3, const uint8_t* data, uint32_t length) {
    static_cast<std::vector<ChannelMessage>*>(context)->push_back(
        {value1, value2, value3, data ? Bytes(data, data + length) : Bytes()});
}

// The simulated probe's record of a receive: its time-out.
struct ReceiveRecords {
    // The simulated probe's module is opened here only to look up its two query functions. The
    // lookups need module_, which the initializer list has set by then, and the pointers are
    // usable only while this object holds the module open.
    ReceiveRecords() : module_(qlx_test::open_module(std::string("qlx770") + adapter_suffix())) {
        count_ = reinterpret_cast<uint32_t(QSIM_CALL*)()>(
            qlx_test::module_symbol(module_, "qsim_call_count"));
        get_ = reinterpret_cast<int32_t(QSIM_CALL*)(uint32_t, qsim_call_record*)>(
            qlx_test::module_symbol(module_, "qsim_get_call"));
    }
    ~ReceiveRecords() { qlx_test::close_module(module_); }
    // The number of calls recorded so far, which is also the index of the next one. Take it just
    // before the step under test; since() then starts at that step's first call.
    uint32_t mark() { return count_(); }
    // The arguments of every receive since mark, in order ("capacity=...
    // timeout=... delivered=...").
    std::vector<std::string> since(uint32_t mark) {
        std::vector<std::string> out;
        for (uint32_t i = mark; i < count_(); ++i) {
            qsim_call_record r;
            std::memset(&r, 0, sizeof r);
            // Calls to other adapter entries are recorded in the same list, so they are skipped
            // here. An index whose record can't be fetched, with an answer other than 0, is left
            // out too.
            if (get_(i, &r) == 0 && r.entry == QSIM_BRQ_IO_Receive) out.push_back(r.arguments);
        }
        return out;
    }
    void* module_;
    uint32_t(QSIM_CALL* count_)();
    int32_t(QSIM_CALL* get_)(uint32_t, qsim_call_record*);
};

// Cuts the number out as text. In "capacity=64 timeout=1000 delivered=0", `at` is 12 and the next
// space is at 24, so 24 - 12 - 8 = 4 characters from position 20 give "1000". If the field comes
// last, npos takes the rest of the string. Without the field the answer is "?", which matches no
// expected number.
std::string timeout_of(const std::string& arguments) {
    std::string::size_type at = arguments.find("timeout=");
    if (at == std::string::npos) return "?";
    std::string::size_type end = arguments.find(' ', at);
    return arguments.substr(at + 8, end == std::string::npos ? end : end - at - 8);
}

// Gives each test a connection to probe 3 and a loaded "echo" object, whose id is 2 on the probe.
// `sim_` is a member, so the simulated probe is in place before SetUp connects and is still there
// when TearDown disconnects.
class Extensions : public E2eTest {
protected:
    void SetUp() override {
        connection_ = EMU_connect(3);
        ASSERT_EQ(0, connection_.id);
        echo_ = EMU_load_interface("echo", &connection_, 0);
        ASSERT_EQ(2, echo_.id);
        // A snapshot rather than a later lookup: newest() changes when a test opens another
        // connection, while info_ goes on describing connection_.
        info_ = sim_.newest();
    }
    void TearDown() override {
        // Sink and receiver contexts are usually vectors local to the test body, which are gone by
        // now. Both are cleared before the disconnect, so nothing printed or received during it
        // can reach them. The receiver also has to go first because setting one needs an open
        // service.
        qlx_set_message_sink(nullptr, nullptr);
        qlx_set_channel_receiver(&connection_, nullptr, nullptr);
        EXPECT_EQ(3, EMU_disconnect(&connection_));
    }

    // Needs at least one message sent before, since the index is the count less one.
    // last_received() has the same precondition.
    Bytes last_sent() { return sim_.sent(sim_.sent_count() - 1); }
    Bytes last_received() { return sim_.received(sim_.received_count() - 1); }
    // A call of the probe to host object `object`, queued as the probe
    // queues its own (to the host's port, replies to the probe's port).
    void queue_host_call(uint16_t object, uint8_t method, uint16_t sequence, const Bytes& args) {
        // The first argument 0 picks the newest connection, so after a second EMU_connect the call
        // would be queued there and not for connection_. The port is the low 16 bits of the local
        // id.
        ASSERT_EQ(0, sim_.queue_message(0, info_.local_id & 0xFFFF,
                                        cat({call_header(object, method,
                                                         static_cast<uint16_t>(info_.probe_port),
                                                         sequence),
                                             args})));
    }
    // A channel message of the probe, header and payload padded to words.
    Bytes channel_message(uint16_t length, uint32_t w1, uint32_t w2, uint32_t w3,
                          const Bytes& payload) {
        // Rounds up to whole words with zero bytes: 5 gives (5 + 3) / 4 * 4 = 8, 3 gives 4, and 0
        // and multiples of 4 stay as they are.
        Bytes padded = payload;
        padded.resize((payload.size() + 3) / 4 * 4, 0);
        // The header is 2 + 2 + 4 * 4 = 20 little-endian bytes. The length is the caller's figure
        // and is not checked against the payload, so a test can build a message that claims more
        // than it carries.
        return cat({le16(length), le16(0xE0FF), le32(w1), le32(w2), le32(w3), le32(0), padded});
    }

    Sim sim_;
    EmuConnection connection_ = {};
    EmuConnection echo_ = {};
    qsim_connection_info info_ = {};
};

// ----------------------------------------------------------------- version

TEST(Version, TheNumberAndTheTextAreTheHeadersOwn) {
    const char* text = nullptr;
    EXPECT_EQ(static_cast<uint32_t>(QLX4XX_VARP_VERSION_NUMBER), qlx_version(&text));
    ASSERT_NE(nullptr, text);
    EXPECT_STREQ(QLX4XX_VARP_VERSION_STRING, text);
    // The parts are packed a byte apart, so version 1.2.3 would be 0x010203. This second call
    // passes no text pointer, which must be accepted and give the same number.
    EXPECT_EQ((QLX4XX_VARP_VERSION_MAJOR << 16u) | (QLX4XX_VARP_VERSION_MINOR << 8u) |
                  QLX4XX_VARP_VERSION_PATCH,
              qlx_version(nullptr));
}

// ---------------------------------------------------------------- raw call

struct RawCase {
    const char* name;
    uint32_t method;
    XdrProc encode;  // the classic call's routine for the same value
    void* value;
    // Written out by hand so that the expected bytes don't come from the library's own encoding
    // routines.
    Bytes encoded;   // the value as XDR bytes, by hand
};

TEST_F(Extensions, ARawCallSendsTheBytesOfTheSameClntCallAndGetsTheSameReply) {
    uint32_t word = 0x01020304;
    char text[] = "hello";
    // xdr_wrapstring takes the address of a char pointer, not of the characters, hence this extra
    // variable.
    char* string = text;
    uint8_t bytes[] = {9, 8, 7, 6, 5};
    XdrNetobj block = {5, bytes};
    std::vector<RawCase> cases = {
        {"u32", 0, xdr_u_int, &word, be32(0x01020304)},
        {"string", 1, xdr_wrapstring, &string, xdr_text("hello")},
        {"bytes", 2, xdr_netobj, &block, cat({be32(5), {9, 8, 7, 6, 5, 0, 0, 0}})},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The classic call, with a result routine that keeps the reply's bytes.
        struct Kept {
            Bytes bytes;
        } kept;
        // Takes everything left in the stream as the result. It moves the cursor and zeroes
        // `remaining`, as a decoder that has consumed its input would, and answers 1 for success.
        // The lambda captures nothing, so it converts to a plain XdrProc; its state comes in
        // through `o`.
        XdrProc keep = [](XdrStream* in, void* o) -> int32_t {
            Kept* k = static_cast<Kept*>(o);
            k->bytes.assign(in->cursor, in->cursor + in->remaining);
            in->cursor += in->remaining;
            in->remaining = 0;
            return 1;
        };
        ASSERT_EQ(0u, clnt_call(&echo_, c.method, c.encode, c.value, keep, &kept, 25));
        Bytes classic = last_sent();
        Bytes classic_reply = last_received();

        uint8_t reply[64];
        // Starts at a value no reply here can have, so a length that was never written would show
        // up in the comparisons below.
        uint32_t reply_length = 0xFFFF;
        ASSERT_EQ(0u, qlx_call_raw(&echo_, c.method, c.encoded.data(),
                                   static_cast<uint32_t>(c.encoded.size()), reply, sizeof reply,
                                   &reply_length));
        Bytes raw = last_sent();
        // Only the sequence differs: the raw call is the next call.
        Bytes expected = classic;
        ASSERT_GE(expected.size(), 12u);
        // A sent message starts with the 4-byte client id and the 8-byte call header, whose last
        // two bytes are the sequence, low byte first. Bytes 0x34 0x12 are 0x1234, and the next
        // call must carry 0x35 0x12. The cast in the following line lets 0xFFFF wrap to 0.
        const uint16_t sequence = static_cast<uint16_t>(expected[10] | (expected[11] << 8));
        Bytes next = le16(static_cast<uint16_t>(sequence + 1));
        expected[10] = next[0];
        expected[11] = next[1];
        EXPECT_TRUE(same_bytes(expected, raw));
        // The comparison above only ties the raw call to the classic one. This one builds the
        // whole message from its parts, so an error common to both calls is caught as well.
        EXPECT_TRUE(same_bytes(cat({le32(info_.client_id), call_header(2, static_cast<uint8_t>(c.method),
                                                                       echo_.pid, sequence + 1),
                                    c.encoded}),
                               raw));
        // The reply's bytes after its header, as the classic routine saw them.
        EXPECT_TRUE(same_bytes(kept.bytes, Bytes(reply, reply + reply_length)));
        // The echo object returns its argument, so the reply must equal the hand-written encoding,
        // padding included.
        EXPECT_TRUE(same_bytes(c.encoded, Bytes(reply, reply + reply_length)));
        Bytes raw_reply = last_received();
        ASSERT_EQ(classic_reply.size(), raw_reply.size());
        // The first eight bytes are left out because a reply's header names the sequence of its
        // call, which differs by one between the two.
        EXPECT_TRUE(same_bytes(Bytes(classic_reply.begin() + 8, classic_reply.end()),
                               Bytes(raw_reply.begin() + 8, raw_reply.end())));
    }
}

TEST_F(Extensions, ARawCallServesTheProbesCallsWhileItWaits) {
    const uint16_t doubler = doubler_id(&connection_);
    ASSERT_NE(0xFFFF, doubler);
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);
    const uint32_t host_replies = sim_.event_kind_count(QSIM_EVENT_HOST_REPLY);
    // The caller object calls host object `doubler` with 21 and waits.
    Bytes args = cat({be32(doubler), be32(0), be32(1), be32(4), be32(21)});
    uint8_t reply[32];
    uint32_t reply_length = 0;
    ASSERT_EQ(0u, qlx_call_raw(&caller, 0, args.data(), static_cast<uint32_t>(args.size()), reply,
                               sizeof reply, &reply_length));
    // The host's status 0 and its result bytes, the u32 42.
    EXPECT_TRUE(same_bytes(cat({be32(0), be32(4), be32(42)}), Bytes(reply, reply + reply_length)));
    // Exactly one more host reply than before: the probe's call to the doubler was answered while
    // the raw call was still waiting for its own reply.
    EXPECT_EQ(host_replies + 1, sim_.event_kind_count(QSIM_EVENT_HOST_REPLY));
}

TEST_F(Extensions, ARawCallFailsAsTheSameClntCallFails) {
    // The failing records are copies with one field changed, so echo_ itself stays usable.
    EmuConnection no_service = echo_;
    no_service.handle = nullptr;
    EmuConnection no_object = echo_;
    no_object.id = 25;
    struct FailCase {
        const char* name;
        EmuConnection* record;
        uint32_t method;
        bool arguments_missing;
        uint32_t status;
    };
    const FailCase cases[] = {
        {"no record", nullptr, 0, false, RPC_SEND_FAILED},
        {"no service", &no_service, 0, false, RPC_SEND_FAILED},
        {"local record", nullptr, 0, false, RPC_SEND_FAILED},
        {"no such object", &no_object, 0, false, RPC_BAD_OBJECT},
        {"no such method", &echo_, 9, false, RPC_BAD_METHOD},
        {"arguments claimed, not given", &echo_, 0, true, RPC_CANT_ENCODE_ARGS},
    };
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row for the local record holds a null pointer in the table, because `local` is only
        // created after the table. It is recognised by its name and replaced here, so renaming
        // that row would silently turn it into a second "no record" case.
        EmuConnection* record = std::strcmp(c.name, "local record") == 0 ? &local : c.record;
        uint32_t value = 7;
        uint32_t answer = 0;
        StdoutCapture classic_capture;
        uint32_t classic = c.arguments_missing
                               ? uint32_t(RPC_CANT_ENCODE_ARGS)  // clnt_call has no such case
                               : clnt_call(record, c.method, xdr_u_int, &value, xdr_u_int, &answer, 25);
        // Called inside the capture, so the compared text covers both what the failing call
        // printed and the error status kept for clnt_perror.
        clnt_perror(record, "call");
        std::string classic_text = classic_capture.text();
        EXPECT_EQ(c.status, classic);

        const uint32_t sent_before = sim_.sent_count();
        Bytes args = be32(7);
        // Preset to 99 so that the check for 0 below proves that a failed call resets the length.
        uint8_t reply[8];
        uint32_t reply_length = 99;
        StdoutCapture raw_capture;
        EXPECT_EQ(c.status, qlx_call_raw(record, c.method, c.arguments_missing ? nullptr : args.data(),
                                         4, reply, sizeof reply, &reply_length));
        clnt_perror(record, "call");
        EXPECT_EQ(0u, reply_length);
        // With the arguments missing no classic call was made, so there is no text to compare
        // with.
        if (!c.arguments_missing) {
            EXPECT_EQ(classic_text, raw_capture.text());
        }
        // These two statuses must be decided on the host before anything goes out. RPC_BAD_OBJECT
        // and RPC_BAD_METHOD are not held to this.
        if (c.status == RPC_SEND_FAILED || c.status == RPC_CANT_ENCODE_ARGS) {
            EXPECT_EQ(sent_before, sim_.sent_count());
        }
    }
}

TEST_F(Extensions, AReplyLargerThanTheCallersBufferIsRefusedWithTheLengthItNeeds) {
    Bytes payload(100);
    // The payload runs from 1 to 100 and its length word is 0, 0, 0, 100, so no byte of the reply
    // equals the 0xAA filling. Even a single copied byte would be visible.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i + 1);
    Bytes args = cat({be32(100), payload});
    Bytes reply(104, 0xAA);
    uint32_t reply_length = 0;
    ASSERT_EQ(QLX_RPC_REPLY_TOO_LARGE,
              qlx_call_raw(&echo_, 2, args.data(), static_cast<uint32_t>(args.size()), reply.data(),
                           103, &reply_length));
    // 4 bytes of length and 100 of payload, one more than the 103 offered. The caller learns the
    // size needed and can repeat the call with it.
    EXPECT_EQ(104u, reply_length);
    EXPECT_EQ(Bytes(104, 0xAA), reply);  // nothing copied
    {
        StdoutCapture capture;
        clnt_perror(&echo_, "echo");
        EXPECT_EQ("echo; RPC Error Status: Cannot decode results\n", capture.text());
    }
    // The same call with room for the reply, and the wire in step after it.
    ASSERT_EQ(0u, qlx_call_raw(&echo_, 2, args.data(), static_cast<uint32_t>(args.size()),
                               reply.data(), 104, &reply_length));
    EXPECT_EQ(104u, reply_length);
    EXPECT_TRUE(same_bytes(args, reply));
    // An ordinary call afterwards gets its own answer, which shows that the refused reply was
    // taken off the queue and not left for the next wait.
    uint32_t value = 5, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo_, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    EXPECT_EQ(5u, answer);
    // No buffer at all: any reply with bytes is too large.
    EXPECT_EQ(QLX_RPC_REPLY_TOO_LARGE, qlx_call_raw(&echo_, 0, args.data(), 4, nullptr, 64,
                                                    &reply_length));
    // The argument is the first word of `args`, the u32 100, which echoes back as 4 bytes. The
    // stated capacity of 64 counts for nothing without a buffer.
    EXPECT_EQ(4u, reply_length);
}

TEST_F(Extensions, ARawCallWithoutAReplyLengthIsSentWithoutWaiting) {
    const uint32_t receives = sim_.entry_calls(QSIM_BRQ_IO_Receive);
    Bytes args = be32(0x5A5A0001);
    EXPECT_EQ(0u, qlx_call_raw(&echo_, 3, args.data(), 4, nullptr, 0, nullptr));
    // A null length pointer means no reply is wanted, so the adapter's receive entry must not be
    // called even once.
    EXPECT_EQ(receives, sim_.entry_calls(QSIM_BRQ_IO_Receive));
    // The word shows up in the probe's state, so the call did arrive although nothing was awaited.
    EXPECT_EQ(0x5A5A0001u, sim_.newest().control_word);
}

// ------------------------------------------------------ serving, no call

TEST_F(Extensions, ServingWithoutACallAnswersTheQueuedCallsAndCountsThem) {
    const uint16_t doubler = doubler_id(&connection_);
    ASSERT_NE(0xFFFF, doubler);
    queue_host_call(doubler, 0, 40, be32(5));
    queue_host_call(25, 0, 41, {});            // no such object: status 1
    queue_host_call(doubler, 0, 42, be32(7));
    queue_host_call(doubler, 1, 43, be32(6));  // no reply, served all the same
    // Taken after the queueing and before the serve, so it is the index of the first reply.
    const uint32_t sent_before = sim_.sent_count();
    ReceiveRecords records;
    const uint32_t mark = records.mark();
    // All four queued calls count, including the one for an unknown object and the one without a
    // reply. The number served can therefore be larger than the number of replies sent.
    EXPECT_EQ(4, qlx_serve_pending(&connection_, 1000));
    // Replies to the probe's port, which carries no client id in front.
    ASSERT_EQ(sent_before + 3, sim_.sent_count());
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 40), be32(10)}), sim_.sent(sent_before)));
    EXPECT_TRUE(same_bytes(reply_header(1, 41), sim_.sent(sent_before + 1)));
    EXPECT_TRUE(same_bytes(cat({reply_header(0, 42), be32(14)}), sim_.sent(sent_before + 2)));
    // 6 * 2 from the last call served. Had method 1 not run, this would still be the 14 of the
    // call before it.
    EXPECT_EQ(12u, doubled);  // method 1 ran too
    // The first receive waits the time-out, the rest only take what is queued.
    std::vector<std::string> receives = records.since(mark);
    // Four receives deliver a call each, and the fifth finds the queue empty and ends the serve.
    ASSERT_EQ(5u, receives.size());
    EXPECT_EQ("1000", timeout_of(receives[0]));
    for (size_t i = 1; i < receives.size(); ++i) EXPECT_EQ("0", timeout_of(receives[i])) << i;
    // The host's own calls go on as before.
    uint32_t value = 9, answer = 0;
    EXPECT_EQ(0u, clnt_call(&echo_, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    EXPECT_EQ(9u, answer);
}

TEST_F(Extensions, ServingWithNothingQueuedWaitsOnceForTheTimeOut) {
    struct TimeoutCase {
        uint32_t timeout_ms;
        const char* passed;
    };
    // Values above 0x7FFFFFFF are cut to it before they reach the adapter. 0xFFFFFFFF must arrive
    // as 2147483647, not as -1, which it would be if merely read as a signed number.
    const TimeoutCase cases[] = {{0, "0"}, {50, "50"}, {0x7FFFFFFF, "2147483647"},
                                 {0xFFFFFFFF, "2147483647"}};
    ReceiveRecords records;
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.timeout_ms);
        const uint32_t mark = records.mark();
        EXPECT_EQ(0, qlx_serve_pending(&connection_, c.timeout_ms));
        std::vector<std::string> receives = records.since(mark);
        ASSERT_EQ(1u, receives.size());
        EXPECT_EQ(c.passed, timeout_of(receives[0]));
    }
}

TEST_F(Extensions, ServingDropsAStrayReplyAndStopsAtTheBound) {
    // A reply to sequence 77, for which no call is waiting. It is queued ahead of the calls so
    // that it falls within the first serve.
    ASSERT_EQ(0, sim_.queue_message(0, echo_.pid, cat({reply_header(0, 77), be32(1)})));
    const uint16_t doubler = doubler_id(&connection_);
    for (uint16_t i = 0; i < 1030; ++i) queue_host_call(doubler, 1, i, be32(i));
    // One serve takes at most 1024 messages off the queue, whatever they are. With 1030 calls
    // behind the reply, the first serve answers 1023, the second the remaining 1030 - 1023 = 7,
    // and the third finds nothing.
    EXPECT_EQ(1023, qlx_serve_pending(&connection_, 0));  // the reply took one of 1024
    EXPECT_EQ(7, qlx_serve_pending(&connection_, 0));
    EXPECT_EQ(0, qlx_serve_pending(&connection_, 0));
}

TEST_F(Extensions, ServingWithoutAnOpenServiceIsRefusedAsAWaitIs) {
    EmuConnection no_service = connection_;
    no_service.handle = nullptr;
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    StdoutCapture capture;
    EXPECT_EQ(-1, qlx_serve_pending(nullptr, 10));
    EXPECT_EQ(-1, qlx_serve_pending(&no_service, 10));
    EXPECT_EQ(-1, qlx_serve_pending(&local, 10));
    // One line for each refusal, in the order of the calls. Only the record of a local object gets
    // the added explanation.
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n"
              "E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object "
              "(EMU_LOCAL_HANDLE)\n",
              capture.text());
}

// An XdrProc has no context argument, so the routine below gets its connection and hands back its
// answer through these two globals. The test must set the pointer before it makes the call.
EmuConnection* serving_connection = nullptr;
int32_t served_inside = 0;
// Tries to serve in the middle of encoding, then encodes the value as usual, so the outer call can
// still succeed after the refusal.
int32_t QLX_CALL encode_while_serving(XdrStream* x, void* o) {
    served_inside = qlx_serve_pending(serving_connection, 0);
    return xdr_u_int(x, o);
}

TEST_F(Extensions, ServingFromInsideAnotherCallsXdrRoutineIsRefused) {
    serving_connection = &connection_;
    uint32_t value = 3, answer = 0;
    StdoutCapture capture;
    EXPECT_EQ(0u, clnt_call(&echo_, 0, encode_while_serving, &value, xdr_u_int, &answer, 25));
    // The refusal concerns only the nested serve: the outer call goes through and gets its echo.
    EXPECT_EQ(3u, answer);
    EXPECT_EQ(-1, served_inside);
    EXPECT_EQ("E_RPCENV_FAIL(-1) Operation failed: serving the probe's calls made while another "
              "call's arguments or results are encoded or decoded; refused, nothing sent\n",
              capture.text());
}

TEST_F(Extensions, AnAdapterFailureDuringServingIsReportedAndAnswersMinusOne) {
    sim_.fail_entry(QSIM_BRQ_IO_Receive, "cable pulled", -10);
    StdoutCapture capture;
    EXPECT_EQ(-1, qlx_serve_pending(&connection_, 10));
    // Only the adapter's own text is looked for, so the wording the library puts around it may
    // change.
    EXPECT_NE(std::string::npos, capture.text().find("cable pulled")) << capture.text();
}

// ------------------------------------------------------- channel receiver

TEST_F(Extensions, ChannelMessagesDuringAWaitGoToTheReceiverInOrder) {
    std::vector<ChannelMessage> got;
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, keep_channel_message, &got));
    ASSERT_EQ(1, vexa_flow_control(connection_.handle, 0, 1));  // the probe echoes data
    ASSERT_EQ(1, vexa_send_data(connection_.handle, 0, 1, 2, 3, 5, "hello"));
    // A message without data, passed as length 0 and a null pointer. It must reach the receiver
    // too, with an empty payload.
    ASSERT_EQ(1, vexa_send_data(connection_.handle, 0, 4, 5, 6, 0, nullptr));
    uint32_t value = 11, answer = 0;
    // Both echoed messages are queued before this call is made, so its wait meets them ahead of
    // its own reply.
    EXPECT_EQ(0u, clnt_call(&echo_, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    EXPECT_EQ(11u, answer);
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(got[0] == (ChannelMessage{1, 2, 3, {'h', 'e', 'l', 'l', 'o'}}));
    EXPECT_TRUE(got[1] == (ChannelMessage{4, 5, 6, {}}));

    // No receiver: dropped again, the call unchanged.
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, nullptr, &got));
    ASSERT_EQ(1, vexa_send_data(connection_.handle, 0, 7, 8, 9, 1, "x"));
    EXPECT_EQ(0u, clnt_call(&echo_, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    EXPECT_EQ(2u, got.size());
    // The message was taken off the queue and dropped, not left there for a later wait.
    EXPECT_EQ(0u, sim_.newest().queued);
}

TEST_F(Extensions, ChannelMessagesDuringAServeGoToTheReceiverAndAreNotCountedAsCalls) {
    std::vector<ChannelMessage> got;
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, keep_channel_message, &got));
    // 65535 is the largest length the 16-bit field can state. The payload is padded to 65536 bytes
    // on the wire, and the receiver must get it without the padding byte.
    Bytes big(65535);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(0, sim_.queue_message(0, 0, channel_message(65535, 10, 20, 30, big)));
    const uint16_t doubler = doubler_id(&connection_);
    queue_host_call(doubler, 0, 5, be32(1));
    ASSERT_EQ(0, sim_.queue_message(0, 0, channel_message(3, 0xFFFFFFFF, 0, 1, {1, 2, 3})));
    // The one doubler call sits between two channel messages. All three are taken, but only the
    // call is counted.
    EXPECT_EQ(1, qlx_serve_pending(&connection_, 100));
    ASSERT_EQ(2u, got.size());
    EXPECT_TRUE(got[0] == (ChannelMessage{10, 20, 30, big}));
    EXPECT_TRUE(got[1] == (ChannelMessage{0xFFFFFFFF, 0, 1, {1, 2, 3}}));
}

TEST_F(Extensions, AChannelMessageClaimingMoreThanItCarriesIsDropped) {
    std::vector<ChannelMessage> got;
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, keep_channel_message, &got));
    Bytes claims_100 = channel_message(100, 1, 2, 3, {1, 2, 3, 4});
    // Ends after 2 + 2 + 4 + 4 = 12 of the header's 20 bytes. It claims a length of 0, so only the
    // short header can be the reason for dropping it.
    Bytes short_header = cat({le16(0), le16(0xE0FF), le32(1), le32(2)});
    ASSERT_EQ(0, sim_.queue_message(0, 0, claims_100));
    ASSERT_EQ(0, sim_.queue_message(0, 0, short_header));
    // A well-formed message behind the two bad ones shows that dropping them doesn't end the
    // serve. Its claim of 4 bytes matches exactly what it carries, the limit that is still
    // accepted.
    ASSERT_EQ(0, sim_.queue_message(0, 0, channel_message(4, 1, 2, 3, {1, 2, 3, 4})));
    EXPECT_EQ(0, qlx_serve_pending(&connection_, 0));
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(got[0] == (ChannelMessage{1, 2, 3, {1, 2, 3, 4}}));
}

TEST_F(Extensions, AReceiverBelongsToOneServiceAndNeedsAnOpenOne) {
    EmuConnection other = EMU_connect(4);
    ASSERT_EQ(0, other.id);
    std::vector<ChannelMessage> mine, theirs;
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, keep_channel_message, &mine));
    ASSERT_EQ(1, qlx_set_channel_receiver(&other, keep_channel_message, &theirs));
    // Addressed by the first connection's handle, because 0 would now mean the connection to probe
    // 4.
    ASSERT_EQ(0, sim_.queue_message(info_.handle, 0, channel_message(1, 3, 3, 3, {3})));
    ASSERT_EQ(0, sim_.queue_message(0, 0, channel_message(1, 4, 4, 4, {4})));  // the newest: 4
    EXPECT_EQ(0, qlx_serve_pending(&connection_, 0));
    EXPECT_EQ(0, qlx_serve_pending(&other, 0));
    // Each list holds one message, and the values checked below tell whose it is, so neither
    // receiver saw the other service's message.
    ASSERT_EQ(1u, mine.size());
    ASSERT_EQ(1u, theirs.size());
    EXPECT_EQ(3u, mine[0].value1);
    EXPECT_EQ(4u, theirs[0].value1);
    EXPECT_EQ(3, EMU_disconnect(&other));
    // Its service closed: refused, as for records without one.
    EXPECT_EQ(0, qlx_set_channel_receiver(&other, keep_channel_message, &theirs));
    EmuConnection no_service = connection_;
    no_service.handle = nullptr;
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    EXPECT_EQ(0, qlx_set_channel_receiver(nullptr, keep_channel_message, &mine));
    EXPECT_EQ(0, qlx_set_channel_receiver(&no_service, keep_channel_message, &mine));
    EXPECT_EQ(0, qlx_set_channel_receiver(&local, keep_channel_message, &mine));
}

TEST_F(Extensions, AResetStillDropsWhatItDrains) {
    std::vector<ChannelMessage> got;
    ASSERT_EQ(1, qlx_set_channel_receiver(&connection_, keep_channel_message, &got));
    ASSERT_EQ(0, sim_.queue_message(0, 0, channel_message(1, 1, 1, 1, {1})));
    // The receiver is still set and the queued message is well formed, so an empty list means that
    // the reset empties the queue without passing messages on.
    vexa_reset(connection_.handle, 0);
    EXPECT_TRUE(got.empty());
}

// --------------------------------------------------------------- the sink

// Everything below prints: a notice of each kind of connection call, an
// error report, a line without a line end, and one longer than any buffer
// on the stack would be.
void print_every_kind_of_line(EmuConnection* connection, const std::string& long_emuname) {
    // The five steps here produce one line each, in this order. The test below relies on that
    // count and order for its table of kinds, so a step added here needs an entry there.
    EmuConnection none = EMU_load_interface("nosuch", connection, 0);  // no line end
    EXPECT_EQ(0xFFFF, none.id);
    clnt_perror(connection, "after");
    uint32_t value = 1;
    EXPECT_EQ(7u, clnt_call(nullptr, 0, xdr_u_int, &value, xdr_u_int, &value, 25));
    EmuConnection refused = {};
    EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex("other", "qlx770.out", &refused));
    EXPECT_EQ(EMU_ERR_CONNECT, EMU_connect_named_ex(long_emuname.c_str(), "qlx770.out", &refused));
}

TEST_F(Extensions, TheSinkGetsExactlyWhatStandardOutputWouldAndANullSinkRestoresIt) {
    // 1507 characters, far beyond the 511 that the library accepts for a service name, so the
    // refusal has to print a very long line.
    const std::string long_emuname = "qlx770:" + std::string(1500, 'a');
    std::string printed;
    {
        StdoutCapture capture;
        print_every_kind_of_line(&connection_, long_emuname);
        printed = capture.text();
    }
    // Makes sure the long name really took the path meant for it; otherwise the comparisons below
    // could agree without testing a long line.
    ASSERT_NE(std::string::npos, printed.find("Service name longer than 511 characters"));

    std::vector<SinkLine> lines;
    {
        StdoutCapture capture;
        qlx_set_message_sink(keep_line, &lines);
        print_every_kind_of_line(&connection_, long_emuname);
        EXPECT_EQ("", capture.text());
    }
    std::string joined;
    // Joined with nothing in between: the sink gets a line end only where standard output would
    // have had one, so the two texts can be equal byte for byte.
    for (const SinkLine& l : lines) joined += l.text;
    EXPECT_EQ(printed, joined);
    ASSERT_EQ(5u, lines.size());
    EXPECT_EQ(0u, lines[0].text.find("Interface nosuch not exported by "));
    EXPECT_NE('\n', lines[0].text.back());
    const int32_t kinds[] = {QLX_MESSAGE_NOTICE, QLX_MESSAGE_NOTICE, QLX_MESSAGE_ERROR,
                             QLX_MESSAGE_NOTICE, QLX_MESSAGE_NOTICE};
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(kinds[i], lines[i].kind) << lines[i].text;
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n", lines[2].text);
    // The long name comes through whole and is not cut to some fixed size.
    EXPECT_GT(lines[4].text.size(), 1500u);

    qlx_set_message_sink(nullptr, &lines);
    {
        StdoutCapture capture;
        print_every_kind_of_line(&connection_, long_emuname);
        EXPECT_EQ(printed, capture.text());
    }
    // The vector was passed again as context with the null sink, yet it gained nothing: printing
    // went back to standard output.
    EXPECT_EQ(5u, lines.size());
}

// ------------------------------------------ the log with and without them

class ExtensionsTraced : public E2eTest {
protected:
    // Set in the constructor, so the mask is in the environment before the test body creates its
    // Sim and connects.
    ExtensionsTraced() { set_environment("BRQ_LOG_MASK", "3"); }
    // Counts the lines that contain the text, not its occurrences: a line that has it twice counts
    // once.
    static size_t count_lines(const std::vector<std::string>& lines, const std::string& text) {
        size_t n = 0;
        for (const std::string& line : lines)
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
};

TEST_F(ExtensionsTraced, TheLogIsTheClassicOneUnlessAReceiverTakesTheMessage) {
    Sim sim;
    EmuConnection c = EMU_connect(3);
    ASSERT_EQ(0, c.id);
    EmuConnection echo = EMU_load_interface("echo", &c, 0);
    ASSERT_EQ(2, echo.id);
    std::vector<ChannelMessage> got;
    // Set and taken away again: as if never set.
    ASSERT_EQ(1, qlx_set_channel_receiver(&c, keep_channel_message, &got));
    ASSERT_EQ(1, qlx_set_channel_receiver(&c, nullptr, nullptr));
    ASSERT_EQ(1, vexa_flow_control(c.handle, 0, 1));
    ASSERT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello"));
    uint32_t value = 1, answer = 0;
    ASSERT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    const std::string dropped = "svc_dispatch() dropped: channel msg [data_length = 5]";
    std::vector<std::string> lines = log_texts("qlx770", 3);
    EXPECT_EQ(1u, count_lines(lines, dropped));
    // No log line mentions an extension by name, although a receiver was set and removed before
    // the traffic.
    EXPECT_EQ(0u, count_lines(lines, "qlx_"));

    // Taken by a receiver: not dropped, so no such line.
    ASSERT_EQ(1, qlx_set_channel_receiver(&c, keep_channel_message, &got));
    ASSERT_EQ(1, vexa_send_data(c.handle, 0, 1, 2, 3, 5, "hello"));
    ASSERT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &value, xdr_u_int, &answer, 25));
    // One message, not two: the first was sent while no receiver was set and is not delivered
    // later.
    EXPECT_EQ(1u, got.size());
    // The log is read again from its start, so the line from the first message is still in it. A
    // count of 1 means that the second message added none.
    EXPECT_EQ(1u, count_lines(log_texts("qlx770", 3), dropped));

    // The sink takes the printed line; the log keeps its error record.
    std::vector<SinkLine> sunk;
    qlx_set_message_sink(keep_line, &sunk);
    {
        StdoutCapture capture;
        // The null parameters make the call fail and print, which gives the sink and the log one
        // error to record.
        EXPECT_EQ(-4, EMU_get_property(nullptr, nullptr, &c));
        EXPECT_EQ("", capture.text());
    }
    qlx_set_message_sink(nullptr, nullptr);
    ASSERT_EQ(1u, sunk.size());
    EXPECT_EQ(QLX_MESSAGE_ERROR, sunk[0].kind);
    EXPECT_EQ(1u, count_lines(log_texts("qlx770", 3),
                              "E_RPCENV_NULL(-4) Null parameter: Null parameter passed to "
                              "RPCENV_Get_Property"));
    EXPECT_EQ("E_RPCENV_NULL(-4) Null parameter: Null parameter passed to RPCENV_Get_Property\n",
              sunk[0].text);
    // This fixture has no TearDown of its own to clean up, so the test removes the receiver itself
    // while the service is still open, before `got` goes out of scope.
    qlx_set_channel_receiver(&c, nullptr, nullptr);
    EXPECT_EQ(3, EMU_disconnect(&c));
}

}  // namespace
