// The RPC client and host-object serving through the shipped library only:
// its exports, a connection made by EMU_connect, and the simulated probe's
// records of the bytes that went over the wire.
#include <cstdio>
#include <cstring>

#include "e2e/e2e_support.h"
#include "support/probe_objects.h"

using namespace e2e;
using qlx_test::HostCallOutcome;
using qlx_test::Pair;
using qlx_test::probe_calls_host;
using qlx_test::xdr_caller_args;
using qlx_test::xdr_pair;

namespace {

class SharedRpc : public E2eTest {
protected:
    void SetUp() override {
        // Loaded by its full path before the library loads it by name, so
        // both find the same module whatever the loader's search path.
        sim_.reset(new Sim);
        connection_ = EMU_connect(1);
        ASSERT_EQ(0, connection_.id);
        ASSERT_NE(nullptr, connection_.handle);
    }
    void TearDown() override {
        if (connection_.handle) EMU_disconnect(&connection_);
        sim_.reset();
    }
    Bytes last_sent() { return sim_->sent(sim_->sent_count() - 1); }

    EmuConnection connection_ = {};
    std::unique_ptr<Sim> sim_;
};



uint32_t squared;
void* QLX_CALL square(EmuConnection*, void* args) {
    uint32_t v = *static_cast<uint32_t*>(args);
    squared = v * v;
    return &squared;
}
int32_t QLX_CALL xdr_word(XdrStream* x, void* o) { return xdr_u_int(x, o); }
QLX_PROCEDURE_TABLE(1) squarer = {1, {{square, xdr_word, 4, xdr_u_int, 4}}};

// Keeps the record it is given, as a host object that calls back later does.
EmuConnection* kept_record = nullptr;
EmuConnection record_during_call = {};
uint32_t kept_value;
void* QLX_CALL keep_record(EmuConnection* caller, void* args) {
    kept_record = caller;
    record_during_call = *caller;
    kept_value = *static_cast<uint32_t*>(args);
    return &kept_value;
}
QLX_PROCEDURE_TABLE(1) keeper = {1, {{keep_record, xdr_word, 4, xdr_u_int, 4}}};

// Overwrites the stack below the caller, where the frames of a finished
// call lay.
__attribute__((noinline)) void scribble_stack() {
    volatile uint8_t area[64 * 1024];
    for (size_t i = 0; i < sizeof area; ++i) area[i] = 0xA5;
}

uint16_t sequence_of_call(const Bytes& sent) {  // after the 4-byte client id
    return static_cast<uint16_t>(sent.at(10) | (sent.at(11) << 8));
}

}  // namespace

TEST_F(SharedRpc, CallsThroughALoadedInterfaceCarryExactBytesAndCountTheSequence) {
    EmuConnection arith = EMU_load_interface("arith", &connection_, 0);
    ASSERT_EQ(3, arith.id);
    qsim_connection_info info = sim_->newest();
    Pair p = {40, 2};
    uint32_t sum = 0;
    ASSERT_EQ(0u, clnt_call(&arith, 0, xdr_pair, &p, xdr_u_int, &sum, 25));
    EXPECT_EQ(42u, sum);
    Bytes first = last_sent();
    uint16_t sequence = sequence_of_call(first);
    EXPECT_TRUE(same_bytes(cat({le32(info.client_id), call_header(3, 0, connection_.pid, sequence),
                                be32(40), be32(2)}),
                           first));
    ASSERT_EQ(0u, clnt_call(&arith, 2, xdr_pair, &(p = {6, 7}), xdr_u_int, &sum, 25));
    EXPECT_EQ(42u, sum);
    EXPECT_EQ(static_cast<uint16_t>(sequence + 1), sequence_of_call(last_sent()));
    // Division by zero has no result on the probe.
    EXPECT_EQ(4u, clnt_call(&arith, 1, xdr_pair, &(p = {1, 0}), xdr_u_int, &sum, 25));
    StdoutCapture out;
    clnt_perror(&arith, "divide");
    EXPECT_EQ("divide; RPC Error Status: Cannot encode result\n", out.text());
}

TEST_F(SharedRpc, ClntCreateAsksThroughTheLatestConnectionUntilItCloses) {
    EmuConnection* arith = clnt_create("arith");
    ASSERT_NE(nullptr, arith);
    EXPECT_EQ(3, arith->id);
    EXPECT_EQ(0, arith->pid);
    EXPECT_EQ(nullptr, arith->handle);
    arith->pid = connection_.pid;
    arith->sid = connection_.sid;
    arith->handle = connection_.handle;
    Pair p = {2, 3};
    uint32_t sum = 0;
    EXPECT_EQ(0u, clnt_call(arith, 0, xdr_pair, &p, xdr_u_int, &sum, 25));
    EXPECT_EQ(5u, sum);
    clnt_destroy(arith);
    EXPECT_EQ(nullptr, clnt_create("nosuch"));

    ASSERT_EQ(3, EMU_disconnect(&connection_));
    connection_.handle = nullptr;
    StdoutCapture out;
    EXPECT_EQ(nullptr, clnt_create("arith"));
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle\n", out.text());
}

TEST_F(SharedRpc, RegisteredHostObjectIsServedWhileTheHostWaits) {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&squarer), "squarer", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);
    HostCallOutcome answer_of_squared = probe_calls_host(caller, 1, 0, be32(12));
    ASSERT_EQ(0u, answer_of_squared.call);
    EXPECT_EQ(0u, answer_of_squared.status);
    EXPECT_TRUE(same_bytes(be32(144), answer_of_squared.result));
    qsim_message_info info = {};
    Bytes answer = sim_->sent(sim_->sent_count() - 1, &info);
    EXPECT_EQ(QSIM_DEFAULT_PROBE_PORT, info.type);
    EXPECT_TRUE(same_bytes(cat({le16(0), {0, 2}, le32(0), be32(144)}), answer));
}

TEST_F(SharedRpc, ProbeAsksTheHostsConnectionServiceWhichAsksTheProbe) {
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);
    uint32_t before = sim_->sent_count();
    Bytes lookup = cat({be32(4), {'e', 'c', 'h', 'o'}, be32(0)});
    HostCallOutcome answer_of_found = probe_calls_host(caller, 0, 2, lookup);
    ASSERT_EQ(0u, answer_of_found.call);
    EXPECT_EQ(0u, answer_of_found.status);
    EXPECT_TRUE(same_bytes(cat({be32(0), be32(2)}), answer_of_found.result));
    ASSERT_EQ(before + 3, sim_->sent_count());
    qsim_message_info nested_info = {};
    Bytes nested = sim_->sent(before + 1, &nested_info);
    EXPECT_EQ(QSIM_DEFAULT_PROBE_PORT, nested_info.type);
    uint16_t outer = sequence_of_call(sim_->sent(before));
    EXPECT_TRUE(same_bytes(cat({call_header(0, 2, connection_.pid, static_cast<uint16_t>(outer + 1)),
                                lookup}),
                           nested));
}

TEST_F(SharedRpc, RecordOfALocalObjectIsRefusedWithStatusSeven) {
    EmuConnection local = EMU_local_interface("varpconnection", &connection_);
    ASSERT_EQ(EMU_LOCAL_HANDLE, local.handle);
    uint32_t sent = sim_->sent_count();
    uint16_t value = 0;
    StdoutCapture out;
    EXPECT_EQ(7u, clnt_call(&local, 0, xdr_void, nullptr, xdr_u_short, &value, 25));
    clnt_perror(&local, "local");
    EXPECT_EQ("E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object "
              "(EMU_LOCAL_HANDLE)\nlocal; RPC Error Status: Send to DSP failed\n",
              out.text());
    EXPECT_EQ(sent, sim_->sent_count());
}

TEST_F(SharedRpc, ProcedureWithArgumentsLargerThanTheAreaIsNotRegistered) {
    QLX_PROCEDURE_TABLE(1) big = {1, {{square, xdr_word, 257, xdr_u_int, 4}}};
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&big), "big", 0};
    EXPECT_EQ(0, svc_register(&d, 1));
    EmuConnection local = EMU_local_interface("big", &connection_);
    EXPECT_EQ(0xFFFF, local.id);
}

TEST_F(SharedRpc, AHandlerMayKeepItsRecordAndUseItAfterTheCall) {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&keeper), "keeper", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection local = EMU_local_interface("keeper", &connection_);
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);
    HostCallOutcome answer_of_kept = probe_calls_host(caller, local.id, 0, be32(9));
    ASSERT_EQ(0u, answer_of_kept.call);
    EXPECT_EQ(0u, answer_of_kept.status);
    EXPECT_TRUE(same_bytes(be32(9), answer_of_kept.result));
    // During the call the record said where the call came from.
    EXPECT_EQ(local.id, record_during_call.id);
    EXPECT_EQ(QSIM_DEFAULT_PROBE_PORT, record_during_call.sid);
    EXPECT_EQ(connection_.pid, record_during_call.pid);
    EXPECT_EQ(connection_.handle, record_during_call.handle);

    ASSERT_NE(nullptr, kept_record);
    scribble_stack();
    // Long after, the kept record is still the library's own and still
    // names the service: a callback through it reaches the probe.
    EXPECT_EQ(connection_.handle, kept_record->handle);
    EXPECT_EQ(connection_.pid, kept_record->pid);
    EmuConnection echo = *kept_record;
    echo.id = 2;
    echo.sid = 0;
    uint32_t word = 77, back = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25));
    EXPECT_EQ(77u, back);
}

// A probe that streams channel data while the host makes calls: every
// channel message that arrives during a wait is dropped unanswered, and
// each call gets its own reply.
TEST_F(SharedRpc, ChannelDataAheadOfAReplyLeavesEachCallItsOwnResult) {
    EmuConnection echo = EMU_load_interface("echo", &connection_, 0);
    ASSERT_EQ(2, echo.id);
    uint32_t word = 5, back = 0;
    ASSERT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25));
    ASSERT_EQ(5u, back);

    ASSERT_EQ(1, vexa_flow_control(connection_.handle, 0, 1));
    ASSERT_EQ(1, vexa_send_data(connection_.handle, 0, 1, 2, 3, 4, "data"));  // echoed
    Bytes flow = cat({le16(0), le16(0xE0FF), le32(1), le32(0xFFFFFFFF), le32(0), le32(0)});
    ASSERT_EQ(0, sim_->queue_message(0, 0, flow));
    ASSERT_EQ(2u, sim_->newest().queued);
    const uint32_t sent = sim_->sent_count();

    StdoutCapture capture;
    word = 6;
    const uint32_t first = clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25);
    const uint32_t first_back = back;
    word = 7;
    const uint32_t second = clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25);
    EXPECT_EQ("", capture.text());
    EXPECT_EQ(0u, first);
    EXPECT_EQ(6u, first_back);
    EXPECT_EQ(0u, second);
    EXPECT_EQ(7u, back);
    EXPECT_EQ(sent + 2, sim_->sent_count());  // the two calls, no answer to the channel
    EXPECT_EQ(0u, sim_->newest().queued);
}

namespace {

// A host object whose method 0 calls the probe's echo object over another
// service while the probe that called it waits for the answer.
EmuConnection relay_target;
uint32_t relayed;
void* QLX_CALL relay(EmuConnection*, void*) {
    uint32_t v = 7;
    relayed = 0;
    clnt_call(&relay_target, 0, xdr_u_int, &v, xdr_u_int, &relayed, 25);
    return &relayed;
}
QLX_PROCEDURE_TABLE(1) relay_table = {1, {{relay, nullptr, 0, xdr_u_int, 4}}};

// The reply port a call the host sent carries (after the client id of port 0).
uint16_t reply_port_of_call(const Bytes& sent, uint32_t type) {
    size_t at = type == 0 ? 4 : 0;
    return static_cast<uint16_t>(sent.at(at + 4) | (sent.at(at + 5) << 8));
}
bool is_call(const Bytes& sent, uint32_t type) {
    size_t at = type == 0 ? 4 : 0;
    return sent.size() >= at + 8 && sent[at + 3] == 1;
}

}  // namespace

TEST_F(SharedRpc, CallsServedAfterANestedWaitOnAnotherServiceKeepTheirOwnReplyPort) {
    qsim_connection_info first = sim_->newest();
    EmuConnection second = EMU_connect(2);
    ASSERT_EQ(0, second.id);
    qsim_connection_info other = sim_->newest();
    ASSERT_NE(connection_.pid, second.pid);
    relay_target = EMU_load_interface("echo", &second, 0);
    ASSERT_EQ(2, relay_target.id);
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&relay_table), "relay", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection relay_object = EMU_local_interface("relay", &connection_);
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);

    // The probe calls the relay; once it has its answer, and before it
    // answers the host, it asks the host's connection service (object 0,
    // method 0), which forwards the call back over the first service.
    ASSERT_GT(sim_->set_fault(SimFault(QSIM_FAULT_CALL_BEFORE_REPLY).connection(first.handle)), 0);
    uint32_t before = sim_->sent_count();
    probe_calls_host(caller, relay_object.id, 0);
    EXPECT_EQ(7u, relayed);

    uint32_t calls_on_first = 0;
    uint32_t calls_on_second = 0;
    for (uint32_t i = before; i < sim_->sent_count(); ++i) {
        qsim_message_info info = {};
        Bytes sent = sim_->sent(i, &info);
        if (!is_call(sent, info.type)) continue;
        SCOPED_TRACE(i);
        if (info.connection == first.handle) {
            ++calls_on_first;
            EXPECT_EQ(connection_.pid, reply_port_of_call(sent, info.type));
        } else {
            ASSERT_EQ(other.handle, info.connection);
            ++calls_on_second;
            EXPECT_EQ(second.pid, reply_port_of_call(sent, info.type));
        }
    }
    // The host's call to the caller object and the forwarded one; the echo.
    EXPECT_EQ(2u, calls_on_first);
    EXPECT_EQ(1u, calls_on_second);
    EMU_disconnect(&second);
}

namespace {

// A host object whose method 0 drops the last reference of the service
// the probe called it over.
EmuConnection service_to_close;
int32_t disconnect_answer;
uint32_t closing_result = 55;
void* QLX_CALL close_own_service(EmuConnection*, void*) {
    disconnect_answer = EMU_disconnect(&service_to_close);
    return &closing_result;
}
QLX_PROCEDURE_TABLE(1) closer_table = {1, {{close_own_service, nullptr, 0, xdr_u_int, 4}}};

}  // namespace

TEST_F(SharedRpc, HostProcedureThatDisconnectsItsOwnServiceIsAnsweredThenTheServiceCloses) {
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&closer_table), "closer", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection closer = EMU_local_interface("closer", &connection_);
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);
    qsim_connection_info probe = sim_->newest();
    service_to_close = connection_;
    connection_.handle = nullptr;  // the procedure drops the only reference

    uint32_t before = sim_->sent_count();
    EXPECT_EQ(8u, probe_calls_host(caller, closer.id, 0).call);
    EXPECT_EQ(3, disconnect_answer);
    // The procedure's answer still went out, then the service closed.
    ASSERT_EQ(before + 2, sim_->sent_count());
    qsim_message_info info = {};
    Bytes answer = sim_->sent(before + 1, &info);
    EXPECT_EQ(probe.handle, info.connection);
    EXPECT_EQ(QSIM_DEFAULT_PROBE_PORT, info.type);
    EXPECT_TRUE(same_bytes(cat({le16(0), {0, 2}, le32(0), be32(55)}), answer));
    EXPECT_EQ(0u, sim_->connection_count());

    connection_ = EMU_connect(1);
    ASSERT_EQ(0, connection_.id);
    EmuConnection echo = EMU_load_interface("echo", &connection_, 0);
    uint32_t v = 9;
    uint32_t back = 0;
    EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &back, 25));
    EXPECT_EQ(9u, back);
}

namespace {

// One export that takes a record, called through it: what it answered.
struct Outcome {
    int64_t value;
    std::string printed;
};
bool operator==(const Outcome& a, const Outcome& b) {
    return a.value == b.value && a.printed == b.printed;
}
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << o.value << " \"" << o.printed << "\"";
}

struct RecordExport {
    const char* name;
    int64_t (*call)(EmuConnection* record);
};

int64_t call_through(EmuConnection* record) {
    uint32_t v = 1;
    uint32_t back = 0;
    return clnt_call(record, 0, xdr_u_int, &v, xdr_u_int, &back, 25);
}
int64_t load_interface_through(EmuConnection* record) {
    return EMU_load_interface("echo", record, 0).id;
}
int64_t local_interface_through(EmuConnection* record) {
    return EMU_local_interface("varpconnection", record).id;
}
int64_t property_through(EmuConnection* record) {
    char value[128] = "untouched";
    int64_t code = EMU_get_property("firmware_version", value, record);
    return value[0] == '\0' ? code : 1000 + code;
}
int64_t send_data_through(EmuConnection* record) {
    const char data[] = "data";
    return vexa_send_data(record->handle, 0, 1, 2, 3, 4, data);
}
int64_t flow_control_through(EmuConnection* record) {
    return vexa_flow_control(record->handle, 0, 1);
}
int64_t reset_through(EmuConnection* record) {
    vexa_reset(record->handle, 0);
    return 0;
}
int64_t disconnect_through(EmuConnection* record) { return EMU_disconnect(record); }
int64_t destroy_through(EmuConnection* record) {
    clnt_destroy(record);
    return 0;
}

const RecordExport RECORD_EXPORTS[] = {
    {"clnt_call", call_through},
    {"EMU_load_interface", load_interface_through},
    {"EMU_local_interface", local_interface_through},
    {"EMU_get_property", property_through},
    {"vexa_send_data", send_data_through},
    {"vexa_flow_control", flow_control_through},
    {"vexa_reset", reset_through},
    {"EMU_disconnect", disconnect_through},
    {"clnt_destroy", destroy_through},
};

Outcome outcome_of(const RecordExport& e, EmuConnection record) {
    StdoutCapture out;
    int64_t value = e.call(&record);
    return {value, out.text()};
}

uint32_t echo_through(EmuConnection* service, uint32_t v) {
    EmuConnection echo = EMU_load_interface("echo", service, 0);
    uint32_t back = 0;
    if (clnt_call(&echo, 0, xdr_u_int, &v, xdr_u_int, &back, 25) != RPC_OK) return 0;
    return back;
}

}  // namespace

// Records of services closed long ago, and records of garbage, at every
// export that takes one: each answers as for a record without a service,
// and the services open meanwhile are neither used nor closed.
TEST_F(SharedRpc, StaleAndGarbageRecordsGetTheAnswerOfARecordWithoutAService) {
    std::vector<EmuConnection> stale;
    for (int cycle = 0; cycle < 40; ++cycle) {
        EmuConnection c = EMU_connect(2);
        ASSERT_EQ(0, c.id);
        for (const EmuConnection& old : stale) ASSERT_NE(old.handle, c.handle) << cycle;
        stale.push_back(c);
        ASSERT_EQ(3, EMU_disconnect(&c));
    }
    // The other caller's services: the one opened first, and one opened
    // after the cycles, where a freed address would be handed out again.
    EmuConnection other = EMU_connect(2);
    ASSERT_EQ(0, other.id);
    ASSERT_EQ(2u, sim_->connection_count());

    std::vector<std::pair<std::string, EmuConnection>> records;
    records.push_back({"oldest stale", stale.front()});
    records.push_back({"newest stale", stale.back()});
    EmuConnection garbage;
    std::memset(&garbage, 0xA5, sizeof garbage);
    records.push_back({"bytes of 0xA5", garbage});
    alignas(8) uint8_t not_a_handle[64] = {};
    EmuConnection wild = {0, connection_.pid, 0, reinterpret_cast<RpcenvHandle*>(not_a_handle)};
    records.push_back({"address of other data", wild});

    uint32_t sent_before = sim_->sent_count();
    for (const RecordExport& e : RECORD_EXPORTS) {
        EmuConnection none = {0, 0, 0, nullptr};
        Outcome expected = outcome_of(e, none);
        for (const auto& r : records) {
            SCOPED_TRACE(std::string(e.name) + " through " + r.first);
            EXPECT_EQ(expected, outcome_of(e, r.second));
        }
    }
    EXPECT_EQ(sent_before, sim_->sent_count());
    EXPECT_EQ(2u, sim_->connection_count());
    EXPECT_EQ(5u, echo_through(&connection_, 5));
    EXPECT_EQ(6u, echo_through(&other, 6));
    EXPECT_EQ(3, EMU_disconnect(&other));
}

TEST_F(SharedRpc, ClntDestroyReleasesEachRecordOfClntCreateOnce) {
    EmuConnection* first = clnt_create("arith");
    EmuConnection* second = clnt_create("echo");
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    clnt_destroy(first);
    clnt_destroy(first);  // already released: nothing happens
    EmuConnection own = connection_;
    clnt_destroy(&own);   // never made by clnt_create
    EXPECT_EQ(2, second->id);
    clnt_destroy(second);
}

namespace {

// Calls out over another service, then calls the probe that called it back
// through its own record.
EmuConnection record_before_calling_out;
EmuConnection record_after_calling_out;
uint32_t echoed_back;
void* QLX_CALL relay_then_call_back(EmuConnection* caller, void*) {
    record_before_calling_out = *caller;
    uint32_t v = 7;
    relayed = 0;
    clnt_call(&relay_target, 0, xdr_u_int, &v, xdr_u_int, &relayed, 25);
    record_after_calling_out = *caller;
    EmuConnection back = *caller;
    back.id = 2;  // the calling probe's echo object
    back.sid = 0;
    uint32_t w = 11;
    echoed_back = 0;
    clnt_call(&back, 0, xdr_u_int, &w, xdr_u_int, &echoed_back, 25);
    return &relayed;
}
QLX_PROCEDURE_TABLE(1) call_back_table = {1, {{relay_then_call_back, nullptr, 0, xdr_u_int, 4}}};

}  // namespace

TEST_F(SharedRpc, AHandlerThatCalledOutOverAnotherServiceStillCallsItsOwnCallerBack) {
    qsim_connection_info first = sim_->newest();
    EmuConnection second = EMU_connect(2);
    ASSERT_EQ(0, second.id);
    relay_target = EMU_load_interface("echo", &second, 0);
    ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&call_back_table), "callback", 0};
    ASSERT_EQ(1, svc_register(&d, 1));
    EmuConnection relay_object = EMU_local_interface("callback", &connection_);
    EmuConnection caller = EMU_load_interface("caller", &connection_, 0);
    ASSERT_EQ(4, caller.id);

    uint32_t before = sim_->sent_count();
    probe_calls_host(caller, relay_object.id, 0);
    EXPECT_EQ(7u, relayed);
    EXPECT_EQ(11u, echoed_back);
    EXPECT_EQ(connection_.handle, record_after_calling_out.handle);
    EXPECT_EQ(record_before_calling_out.pid, record_after_calling_out.pid);
    EXPECT_EQ(record_before_calling_out.id, record_after_calling_out.id);

    // The echo over the second service went there; the call back and every
    // other call went to the first.
    uint32_t calls_on_second = 0;
    for (uint32_t i = before; i < sim_->sent_count(); ++i) {
        qsim_message_info info = {};
        Bytes sent = sim_->sent(i, &info);
        if (!is_call(sent, info.type)) continue;
        if (info.connection != first.handle) ++calls_on_second;
    }
    EXPECT_EQ(1u, calls_on_second);
    EMU_disconnect(&second);
}

namespace {

// XDR routines that call out in the middle of their work, as a routine that
// looks its interface up lazily or connects on first use does.
EmuConnection* routine_connection = nullptr;
uint16_t nested_lookup_id = 0;
int32_t nested_connect_result = 0;
EmuConnection nested_connect_record = {};
int32_t nested_channel_result = 0;

void call_out_from_routine() {
    nested_lookup_id = EMU_load_interface("arith", routine_connection, 0).id;
    nested_connect_result = EMU_connect_named_ex("\\\\.\\QLX7702", "qlx770.out", &nested_connect_record);
    nested_channel_result = vexa_send_data(routine_connection->handle, 0x20, 1, 2, 3, 0, nullptr);
}
int32_t QLX_CALL xdr_word_calling_out(XdrStream* x, void* o) {
    call_out_from_routine();
    return xdr_u_int(x, o);
}

// A result routine that disconnects the service it decodes from.
int32_t QLX_CALL xdr_text_after_disconnect(XdrStream* x, void* o) {
    EMU_disconnect(routine_connection);
    return xdr_string(x, static_cast<char**>(o), 0xFFFFFFFFu);
}

}  // namespace

TEST_F(SharedRpc, CallsAndConnectsFromInsideAnXdrRoutineAreRefusedAndSendNothing) {
    EmuConnection echo = EMU_load_interface("echo", &connection_, 0);
    ASSERT_NE(0xFFFF, echo.id);
    routine_connection = &connection_;
    const std::string refusals =
        "E_RPCENV_FAIL(-1) Operation failed: a call made while another call's arguments or "
        "results are encoded or decoded; refused, nothing sent\n"
        "E_RPCENV_FAIL(-1) Operation failed: a connect made while another call's arguments or "
        "results are encoded or decoded; refused, nothing sent\n"
        "E_RPCENV_FAIL(-1) Operation failed: a channel message made while another call's "
        "arguments or results are encoded or decoded; refused, nothing sent\n";
    for (bool in_arguments : {true, false}) {
        SCOPED_TRACE(in_arguments ? "argument routine" : "result routine");
        nested_lookup_id = 0;
        nested_connect_result = 0;
        nested_channel_result = 1;
        uint32_t before = sim_->sent_count();
        uint32_t connections = sim_->connection_count();
        uint32_t value = 0x0BADF00D;
        uint32_t echoed = 0;
        StdoutCapture out;
        uint32_t status =
            in_arguments ? clnt_call(&echo, 0, xdr_word_calling_out, &value, xdr_u_int, &echoed, 25)
                         : clnt_call(&echo, 0, xdr_u_int, &value, xdr_word_calling_out, &echoed, 25);
        EXPECT_EQ(refusals, out.text());
        EXPECT_EQ(0u, status);
        EXPECT_EQ(0x0BADF00Du, echoed);
        EXPECT_EQ(0xFFFF, nested_lookup_id);
        EXPECT_EQ(EMU_ERR_CONNECT, nested_connect_result);
        EXPECT_EQ(nullptr, nested_connect_record.handle);
        EXPECT_EQ(0, nested_channel_result);
        EXPECT_EQ(connections, sim_->connection_count());
        // Only the outer call went out, whole.
        ASSERT_EQ(before + 1, sim_->sent_count());
        Bytes sent = last_sent();
        EXPECT_TRUE(same_bytes(cat({le32(sim_->newest().client_id),
                                    call_header(echo.id, 0, connection_.pid, sequence_of_call(sent)),
                                    be32(0x0BADF00D)}),
                               sent));
    }
}

TEST_F(SharedRpc, ResultRoutineThatDisconnectsDecodesTheWholeReplyThenTheServiceCloses) {
    EmuConnection echo = EMU_load_interface("echo", &connection_, 0);
    ASSERT_NE(0xFFFF, echo.id);
    routine_connection = &connection_;
    const std::string text(3000, 'q');
    const char* argument = text.c_str();
    char* answer = nullptr;
    EXPECT_EQ(8u, clnt_call(&echo, 1, xdr_wrapstring, &argument,
                            xdr_text_after_disconnect, &answer, 25));
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ(text, answer);
    clnt_freeresult(xdr_wrapstring, &answer);
    EXPECT_EQ(0u, sim_->connection_count());
    connection_.handle = nullptr;
}
