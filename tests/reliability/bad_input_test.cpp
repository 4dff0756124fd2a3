// Bad arguments at every export whose behaviour is open: null pointers,
// records without a service (null handle, or the local-object marker where
// a probe connection belongs), lengths out of range. Each gives the failure
// value documented in qlx4xx_varp.h and the exact line it prints, never a
// crash. Run with and without an open service, since some paths only exist
// once the library has been initialised.
#include <cstring>
#include <functional>
#include <string>

#include "e2e/e2e_support.h"

using namespace e2e;

namespace {

// Neither record has a service behind it; they differ in the handle alone. A null handle and the
// local-object marker are refused with different texts, so both are tried. Cases copy these
// constants, since the calls take a pointer to a record they may change.
const EmuConnection NO_HANDLE = {0, 0x51, 0, nullptr};
const EmuConnection LOCAL = {0, 0x51, 0, EMU_LOCAL_HANDLE};

// EMU_get_property's failures answer the code of the reported exception.
const int64_t E_NULL = -4;
// A missing record and a missing handle share this code; just the printed detail tells some of the
// cases apart.
const int64_t E_FILEHANDLE = -2;

// The whole line with its newline, because the captured output is compared for equality and not
// searched.
const std::string FILEHANDLE = "E_RPCENV_FILEHANDLE(-2) Invalid file handle\n";
const std::string LOCAL_REFUSED =
    "E_RPCENV_FILEHANDLE(-2) Invalid file handle: record of a local object (EMU_LOCAL_HANDLE)\n";

// One bad call with its expected answer. The call does its own setup and packs what it observes
// into a single number, so that one test body can judge every case. The last two values are
// overrides for the run with an open service.
struct Case {
    const char* name;
    std::function<int64_t()> call;
    int64_t result;
    std::string printed;
    // Set where an open service changes the answer (registrations succeed
    // only once the library is initialised).
    int64_t result_when_open = NO_DIFFERENCE;
    // An empty text is a real expectation, meaning that nothing is printed, so a marker has to
    // stand for "no override".
    std::string printed_when_open = SAME_TEXT;
    // Compared with the override to see whether one was given, so no case may use this number as
    // its real answer with an open service.
    static constexpr int64_t NO_DIFFERENCE = 0x7FFF0000;
    static constexpr const char* SAME_TEXT = "\x01same";
};

// Lets the test framework print a failing parameter by its name.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// A record with id 0xFFFF and all else empty gives 0xFFFF. If a handle, pid or sid were left in
// it, the extra bit would make that 0x1FFFF and the comparison would fail.
int64_t record_id(const EmuConnection& c) {
    // id, and whether the other fields are the not-connected ones.
    return c.id | (c.handle == nullptr && c.pid == 0 && c.sid == 0 ? 0 : 0x10000);
}

// Handles two consecutive words in the direction the stream is set to, so the same routine serves
// for arguments and results. A failure on the first word skips the second.
int32_t QLX_CALL two_words(XdrStream* s, void* o) {
    uint32_t* w = static_cast<uint32_t*>(o);
    return xdr_u_int(s, w) && xdr_u_int(s, w + 1);
}

// Builds the table when the tests are instantiated; the calls inside run later, within a test.
// Each one makes its own records and captures nothing, so it can run once without and once with an
// open service.
std::vector<Case> cases() {
    return {
        // Connection calls.
        {"connect_null_record",
         [] { return int64_t(EMU_connect_named_ex("\\\\.\\QLX7703", "qlx770.out", nullptr)); },
         EMU_ERR_CONNECT, ""},
        // Every 32-bit device number has a name; the widest ones connect.
        {"connect_device_number_widest",
         [] {
             // The smallest 32-bit number is written as a subtraction because 2147483648 does not
             // fit an int. The expected 3 is id 0 times ten plus the 3 that a successful
             // disconnect returns.
             EmuConnection c = EMU_connect(-2147483647 - 1);
             return int64_t(c.id) * 10 + EMU_disconnect(&c);
         },
         3, ""},
        {"disconnect_null", [] { return int64_t(EMU_disconnect(nullptr)); }, 0, ""},
        {"disconnect_no_handle",
         [] {
             EmuConnection c = NO_HANDLE;
             return int64_t(EMU_disconnect(&c));
         },
         0, ""},
        {"disconnect_local",
         [] {
             EmuConnection c = LOCAL;
             return int64_t(EMU_disconnect(&c));
         },
         0, ""},
        // Interfaces and properties.
        {"load_interface_null_record",
         [] { return record_id(EMU_load_interface("kelpo", nullptr, 0)); }, 0xFFFF, ""},
        {"load_interface_no_handle",
         [] {
             // The id alone is compared here, whereas the null-record case above checks the other
             // fields too.
             EmuConnection c = NO_HANDLE;
             return int64_t(EMU_load_interface("kelpo", &c, 0).id);
         },
         0xFFFF, ""},
        {"load_interface_local",
         [] {
             EmuConnection c = LOCAL;
             return int64_t(EMU_load_interface("kelpo", &c, 0).id);
         },
         0xFFFF, ""},
        {"local_interface_null_name",
         [] {
             EmuConnection c = NO_HANDLE;
             return int64_t(EMU_local_interface(nullptr, &c).id);
         },
         0xFFFF, ""},
        {"local_interface_null_record",
         [] { return int64_t(EMU_local_interface("varpconnection", nullptr).id); }, 0xFFFF, ""},
        {"get_property_null_name",
         [] {
             char value[128] = "untouched";
             EmuConnection c = NO_HANDLE;
             // Both facts fit one number: the code times ten, plus 1 if the buffer kept its text.
             // The expected value is -4 * 10 + 1 = -39; a buffer that was written to would give
             // -40.
             int32_t r = EMU_get_property(nullptr, value, &c);
             return int64_t(r) * 10 + (std::strcmp(value, "untouched") == 0);
         },
         E_NULL * 10 + 1,
         "E_RPCENV_NULL(-4) Null parameter: Null parameter passed to RPCENV_Get_Property\n"},
        {"get_property_null_value",
         [] {
             // The record has no handle either, yet the answer is -4 and not -2: null parameters
             // are reported ahead of a missing handle.
             EmuConnection c = NO_HANDLE;
             return int64_t(EMU_get_property("firmware_version", nullptr, &c));
         },
         E_NULL, "E_RPCENV_NULL(-4) Null parameter: Null parameter passed to RPCENV_Get_Property\n"},
        {"get_property_null_record",
         [] {
             // A null record reads the same as a record with a null handle: same code, same "NULL
             // handle" detail.
             char value[128] = "x";
             return int64_t(EMU_get_property("firmware_version", value, nullptr));
         },
         E_FILEHANDLE, "E_RPCENV_FILEHANDLE(-2) Invalid file handle: NULL handle\n"},
        {"get_property_no_handle",
         [] {
             char value[128] = "x";
             EmuConnection c = NO_HANDLE;
             return int64_t(EMU_get_property("firmware_version", value, &c));
         },
         E_FILEHANDLE, "E_RPCENV_FILEHANDLE(-2) Invalid file handle: NULL handle\n"},
        {"get_property_local",
         [] {
             char value[128] = "x";
             EmuConnection c = LOCAL;
             return int64_t(EMU_get_property("firmware_version", value, &c));
         },
         E_FILEHANDLE, LOCAL_REFUSED},
        // RPC client.
        {"call_null_record",
         [] {
             // Routines and buffers are valid, so the record is the sole thing wrong. The array
             // can serve as both argument and result since no reply is expected.
             uint32_t w[2] = {1, 2};
             return int64_t(clnt_call(nullptr, 0, two_words, w, two_words, w, 25));
         },
         RPC_SEND_FAILED, FILEHANDLE},
        {"call_no_handle",
         [] {
             EmuConnection c = NO_HANDLE;
             uint32_t w[2] = {1, 2};
             return int64_t(clnt_call(&c, 0, two_words, w, two_words, w, 25));
         },
         RPC_SEND_FAILED, FILEHANDLE},
        {"call_local",
         [] {
             EmuConnection c = LOCAL;
             uint32_t w[2] = {1, 2};
             return int64_t(clnt_call(&c, 0, two_words, w, two_words, w, 25));
         },
         RPC_SEND_FAILED, LOCAL_REFUSED},
        {"call_null_argument_routine",
         [] {
             // Two things are wrong at once, and the one reported is the missing handle.
             EmuConnection c = NO_HANDLE;
             uint32_t w[2] = {1, 2};
             return int64_t(clnt_call(&c, 0, nullptr, w, two_words, w, 25));
         },
         RPC_SEND_FAILED, FILEHANDLE},
        {"freeresult_null_routine",
         [] {
             // The routine is null while the object pointer is not; the next case turns this
             // round.
             char* text = nullptr;
             return int64_t(clnt_freeresult(nullptr, &text));
         },
         0, ""},
        {"freeresult_null_object", [] { return int64_t(clnt_freeresult(xdr_wrapstring, nullptr)); },
         0, ""},
        {"create_null_name", [] { return int64_t(clnt_create(nullptr) != nullptr); }, 0, ""},
        // The lookup goes through the library's default record: without a
        // connect it has no service (refused and reported); with one it is
        // that connect's record.
        {"create_through_the_default_record",
         [] {
             EmuConnection* record = clnt_create("kelpo");
             // A made record gives its id times ten plus 1, so that even id 0 would differ from a
             // null result. With an open service the interface has id 1, hence 11; without one the
             // lookup returns null and the value is 0.
             const int64_t made = record != nullptr ? record->id * 10 + 1 : 0;
             // Also reached with null when the lookup is refused, which the next case covers by
             // itself.
             clnt_destroy(record);
             return made;
         },
         0, FILEHANDLE, 11, ""},
        {"destroy_null",
         [] {
             clnt_destroy(nullptr);
             return int64_t(0);
         },
         0, ""},
        {"perror_null_text",
         [] {
             // Even without a record or a text a complete line comes out, starting at the
             // separator that would follow the text.
             clnt_perror(nullptr, nullptr);
             return int64_t(0);
         },
         0, "; RPC Error Status: OK\n"},
        {"handle_varp_null_record",
         [] {
             // The stream holds a well-formed word, 5 in network order, and has an origin record,
             // so the null target is the one reason to fail.
             uint8_t bytes[4] = {0, 0, 0, 5};
             XdrStream s;
             xdrmem_create(&s, bytes, 4, XDR_OP_DECODE);
             EmuConnection origin = NO_HANDLE;
             s.user_data = &origin;
             return int64_t(xdr_HandleVarp(&s, nullptr));
         },
         0, ""},
        // Host services.
        {"register_null_array", [] { return int64_t(svc_register(nullptr, 1)); }, 0, ""},
        {"register_null_table",
         [] {
             // Without a service the registration answers 0; with one it is accepted and answers
             // 1, even though the table is null. Nothing is printed either way.
             ServiceDescriptor d = {nullptr, "no table", 0};
             return int64_t(svc_register(&d, 1));
         },
         0, "", 1},
        {"register_null_name",
         [] {
             // Static, so the table outlives the call: with an open service this registration
             // succeeds, and its address must stay valid if it is kept.
             static QLX_PROCEDURE_TABLE(1) table = {1, {{nullptr, nullptr, 0, nullptr, 0}}};
             ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&table), nullptr, 0};
             return int64_t(svc_register(&d, 1));
         },
         0, "", 1},
        {"register_arguments_too_large",
         [] {
             // No override follows, so the refusal holds with an open service too, unlike the two
             // cases above.
             static QLX_PROCEDURE_TABLE(1) table = {1, {{nullptr, xdr_u_int, 257, nullptr, 0}}};
             ServiceDescriptor d = {reinterpret_cast<ProcedureTable*>(&table), "big", 0};
             return int64_t(svc_register(&d, 1));
         },
         0, ""},
        // XDR stream.
        {"xdrmem_null_buffer",
         [] {
             // The stream claims 16 bytes, so the length alone would allow the read; it has to
             // fail because there is no buffer.
             XdrStream s;
             xdrmem_create(&s, nullptr, 16, XDR_OP_DECODE);
             uint32_t w = 0;
             return int64_t(xdrmem_getlong(&s, &w));
         },
         0, ""},
        {"xdrmem_setpos_past_end",
         [] {
             // Positions in an 8-byte buffer run up to 8, the end itself; 9 is the first one
             // beyond it.
             uint8_t bytes[8] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 8, XDR_OP_DECODE);
             return int64_t(xdrmem_setpos(&s, 9));
         },
         0, ""},
        {"xdrmem_inline_too_long",
         [] {
             // Asks for 12 bytes where 8 exist. The comparison turns the pointer into a number,
             // and 0 means null was returned.
             uint8_t bytes[8] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 8, XDR_OP_DECODE);
             return int64_t(xdrmem_inline(&s, 12) != nullptr);
         },
         0, ""},
        {"xdr_opaque_null_data",
         [] {
             // 4 bytes would fit into the 8 available, so the failure is due to the null data and
             // not to lack of room.
             uint8_t bytes[8] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 8, XDR_OP_ENCODE);
             return int64_t(xdr_opaque(&s, nullptr, 4));
         },
         0, ""},
        {"xdr_vector_null_array",
         [] {
             // Two elements of 4 bytes match the buffer exactly, which leaves the null array as
             // the fault.
             uint8_t bytes[8] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 8, XDR_OP_DECODE);
             return int64_t(xdr_vector(&s, nullptr, 2, 4, xdr_u_int));
         },
         0, ""},
        {"xdr_union_null_arms",
         [] {
             // The discriminant decodes as 1, but there is neither a list of arms nor a default
             // routine to decode the 2 that follows.
             uint8_t bytes[8] = {0, 0, 0, 1, 0, 0, 0, 2};
             XdrStream s;
             xdrmem_create(&s, bytes, 8, XDR_OP_DECODE);
             int32_t d = 0;
             uint32_t body = 0;
             return int64_t(xdr_union(&s, &d, &body, nullptr, nullptr));
         },
         0, ""},
        {"xdr_array_encode_null_array",
         [] {
             // The count 3 is below the limit of 10, and a count word plus 3 * 4 bytes fills the
             // 16 exactly, so neither limit hides the effect of the null array.
             uint8_t bytes[16] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 16, XDR_OP_ENCODE);
             void* array = nullptr;
             uint32_t count = 3;
             return int64_t(xdr_array(&s, &array, &count, 10, 4, xdr_u_int));
         },
         0, ""},
        {"xdr_reference_encode_null_object",
         [] {
             uint8_t bytes[16] = {};
             XdrStream s;
             xdrmem_create(&s, bytes, 16, XDR_OP_ENCODE);
             void* object = nullptr;
             return int64_t(xdr_reference(&s, &object, 4, xdr_u_int));
         },
         0, ""},
        // Data channel.
        {"send_data_null_handle",
         [] { return int64_t(vexa_send_data(nullptr, 0, 1, 2, 3, 4, "data")); }, 0, FILEHANDLE},
        {"send_data_local",
         [] { return int64_t(vexa_send_data(EMU_LOCAL_HANDLE, 0, 1, 2, 3, 4, "data")); }, 0,
         LOCAL_REFUSED},
        {"send_data_negative_length",
         [] { return int64_t(vexa_send_data(nullptr, 0, 1, 2, 3, -1, "data")); }, 0, ""},
        {"send_data_length_65536",
         [] {
             // One more than 16 bits can hold. The buffer really has that many bytes, so the
             // length itself is refused. The handle is null as well, but no handle line is
             // printed: the length is judged first.
             static uint8_t big[70000];
             return int64_t(vexa_send_data(nullptr, 0, 1, 2, 3, 65536, big));
         },
         0, ""},
        {"send_data_length_max",
         [] {
             // Far longer than the buffer, so the refusal must come before any payload is read.
             static uint8_t big[70000];
             return int64_t(vexa_send_data(nullptr, 0, 1, 2, 3, 0x7FFFFFFF, big));
         },
         0, ""},
        {"send_data_null_payload",
         [] { return int64_t(vexa_send_data(nullptr, 0, 1, 2, 3, 8, nullptr)); }, 0, ""},
        {"flow_control_null_handle", [] { return int64_t(vexa_flow_control(nullptr, 0, 1)); }, 0,
         FILEHANDLE},
        {"reset_null_handle",
         [] {
             // A single reset prints the handle line twice. It returns nothing, so the 0 is just a
             // filler and the printed text is what counts.
             vexa_reset(nullptr, 0);
             return int64_t(0);
         },
         0, FILEHANDLE + FILEHANDLE},
    };
}

// Before any service was opened, and with one open (the library is
// initialised, the network byte order is on).
class BadInput : public E2eTest, public ::testing::WithParamInterface<std::tuple<bool, Case>> {};

// Makes one bad call, compares its result and output, and with an open service then proves that
// the session still works. That last part catches a call that fails as expected but damages shared
// state.
TEST_P(BadInput, GivesItsFailureValue) {
    const bool connected = std::get<0>(GetParam());
    const Case& c = std::get<1>(GetParam());
    EmuConnection session = {0xFFFF, 0, 0, nullptr};
    if (connected) {
        // Connects before the capture starts, so whatever the connect prints is not mixed into the
        // text under test.
        session = EMU_connect(3);
        ASSERT_EQ(0, session.id);
    }
    int64_t result = 0;
    std::string printed;
    {
        // The inner scope ends the capture before the comparisons, and the text is taken while it
        // is still active.
        StdoutCapture capture;
        result = c.call();
        printed = capture.text();
    }
    // An override counts only in the connected run. For the null table this expects 0 without a
    // service and 1 with one; a case without an override expects the same in both.
    EXPECT_EQ(connected && c.result_when_open != Case::NO_DIFFERENCE ? c.result_when_open
                                                                     : c.result,
              result);
    // Chosen separately from the result, since a case may override one and not the other: the null
    // table changes its number but keeps its empty text.
    EXPECT_EQ(connected && c.printed_when_open != Case::SAME_TEXT ? c.printed_when_open : c.printed,
              printed);
    if (connected) {
        // The session is unharmed, and so are the host's objects.
        EmuConnection kelpo = EMU_load_interface("kelpo", &session, 0);
        EXPECT_EQ(1, kelpo.id);
        EXPECT_EQ(0, EMU_local_interface("varpconnection", &session).id);
        // An unknown name must still be turned down, so the lookups above do not succeed merely
        // because everything does.
        EXPECT_EQ(0xFFFF, EMU_local_interface("no such object", &session).id);
        uint32_t word = 0x5150, back = 0;
        EmuConnection echo = session;
        // A copy of the session with another id reaches a different object over the same
        // connection, and the session record itself stays intact for the disconnect.
        echo.id = 2;
        EXPECT_EQ(0u, clnt_call(&echo, 0, xdr_u_int, &word, xdr_u_int, &back, 25));
        // The result started as 0, so equality shows that the word made the whole round trip.
        EXPECT_EQ(word, back);
        EXPECT_EQ(3, EMU_disconnect(&session));
    }
}

// Pairs every case with both states, so a new entry in the table gets two tests.
INSTANTIATE_TEST_SUITE_P(Exports, BadInput,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(cases())),
                         [](const ::testing::TestParamInfo<std::tuple<bool, Case>>& info) {
                             // Yields names such as open_destroy_null and none_destroy_null. Case
                             // names must therefore be unique and consist of letters, digits and
                             // underscores, as the framework demands of test names.
                             return std::string(std::get<0>(info.param) ? "open_" : "none_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
