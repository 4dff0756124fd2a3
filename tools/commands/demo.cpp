// demo: one whole scripted session against the simulated probe, each step
// shown with what went over the wire, ending in a one-line summary.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "console_output.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "host_object.h"
#include "log_path.h"
#include "remote_call.h"
#include "session.h"
#include "wire_format.h"
#include "wire_tap.h"

#include "dynamic_library.h"
#include "environment.h"
#include "file_system.h"
#include "private_directory.h"

namespace qlx_console {

// The 16 steps in the sample summary are the connect and the fifteen entries of STEPS, so adding
// or removing a step changes this text too.
const char DEMO_HELP[] =
    "usage: qlx_console demo [--device N] [--no-wire [--log]] [--keep]\n"
    "\n"
    "Runs one whole session against the simulated probe (qlx770_io beside the\n"
    "library) and checks every step: connect, firmware version and gate,\n"
    "interface lookups, calls to the probe's demo objects (echo of a u32, a string\n"
    "and bytes; arithmetic; a refused call; a call without reply), a call the\n"
    "probe makes to a host object the tool registers, channel data out and back,\n"
    "channel reset, disconnect, and the diagnostic log lines the session wrote.\n"
    "Each step shows what went over the wire, read from the probe's own record:\n"
    "header fields and XDR values. The last line is the summary, e.g.\n"
    "\"demo: 16 steps, 16 passed, 0 failed\".\n"
    "\n"
    "The demo sets BRQ_LOG_ENABLE=true and BRQ_LOG_MASK=3 in its own environment,\n"
    "so the log gets trace lines as well as errors, and points TMPDIR, TMP and\n"
    "TEMP at a new private directory inside the temporary directory (or at DIR\n"
    "with the tool's option --tmpdir), so the log of the demo is its own.\n"
    "--device N picks the device number (default 0); --no-wire leaves out the\n"
    "wire lines and the log's lines (--log brings the log's back). The private\n"
    "directory is removed at the end; --keep keeps it and prints its path.\n"
    "A temporary directory that cannot be made exits 7.\n"
    "\n"
    "Examples:\n"
    "  qlx_console demo\n"
    "  qlx_console --tmpdir /tmp/qlx-demo demo --no-wire\n";

namespace {

// How the words of an interface lookup are read in the wire view: a string and a u32 go out, an
// i16 and a u16 come back. The connect step uses the same shapes, as it looks up the scan
// interface.
const std::vector<ValueKind> LOOKUP_ARGS = {ValueKind::Str, ValueKind::U32};
const std::vector<ValueKind> LOOKUP_RESULTS = {ValueKind::I16, ValueKind::U16};

// The state all steps share, and the frame each runs in: begin(), then say(), events() and wire()
// as needed, then end() exactly once. A step without its end() would be counted in steps but
// neither passed nor failed.
class Demo {
public:
    WireTap tap;
    Session session;
    ConnectTarget target;
    bool show_wire = true;
    bool show_log = true;    // the log's lines in the last step
    bool keep_temp = false;  // the demo's directory stays after the run
    std::string temp;  // the demo's TMPDIR, TMP and TEMP
    std::string log;   // where the library writes the session's log
    // begin() counts a step and end() its outcome, so steps equals passed plus failed once each
    // started step has ended.
    int steps = 0;
    int passed = 0;
    int failed = 0;

    // Filled by the steps, for the steps after them.
    qsim_connection_info probe{};
    EmuConnection kelpo{};
    EmuConnection echo{};
    EmuConnection arith{};
    EmuConnection caller{};
    bool objects_found = false;
    uint32_t channel = 0;  // the data channel's id, from the channel data step

    // The mark is set last, so wire() and events() see only what this step causes.
    void begin(const std::string& title) {
        ++steps;
        printf("\n[%2d] %s\n", steps, title.c_str());
        mark_ = tap.mark();
    }
    void say(const std::string& line) { printf("     %s\n", line.c_str()); }
    // The messages carry no types, so the step has to say with shapes how their words are to be
    // read. With --no-wire the function leaves before it moves the mark.
    void wire(const WireShapes& shapes) {
        if (!show_wire) return;
        std::vector<WireMessage> messages = tap.messages_since(mark_, 200);
        // The next wire() of the same step shows only what came after.
        mark_ = tap.mark();
        if (messages.empty()) {
            say("wire: (no message)");
            return;
        }
        say("wire:");
        for (const WireMessage& message : messages)
            for (const std::string& line : describe_message(message, shapes, "       "))
                printf("%s\n", line.c_str());
    }
    // Reads from the same mark that wire() moves, so a step must ask for its events before it
    // calls wire(), or they are gone.
    std::vector<qsim_event> events() { return tap.events_since(mark_, 1000); }
    // The detail is printed for a failure too, so a step with one fixed text shows after FAIL what
    // was expected. The result is handed back for step_connect to pass on.
    bool end(bool ok, const std::string& detail) {
        printf("     %s: %s\n", ok ? "PASS" : "FAIL", detail.c_str());
        if (ok)
            ++passed;
        else
            ++failed;
        return ok;
    }
    void summary() const {
        printf("\ndemo: %d steps, %d passed, %d failed\n", steps, passed, failed);
    }

private:
    WireMark mark_;
};

// The outcome of parse_value is not checked, as the words are constants of this file. A new word
// must therefore be written in the form it accepts, like "u32:5".
Value make(const char* word) {
    Value value;
    std::string error;
    parse_value(word, value, error);
    return value;
}

// Keeps the order of the words, which is the order of the arguments in the call.
ValueList values(std::initializer_list<const char*> words) {
    ValueList list;
    for (const char* word : words) list.values.push_back(make(word));
    return list;
}

// Makes a list with one value of each named kind for remote_call to fill. "i16,u16" gives two,
// read later as values[0].i16 and values[1].u16.
ValueList shape(const char* text) {
    ValueList list;
    std::string error;
    parse_shape(text, list.values, error);
    return list;
}

// Reduces a list to its kinds, so the wire view is told the same types the call used.
std::vector<ValueKind> kinds(const ValueList& list) {
    std::vector<ValueKind> out;
    for (const Value& value : list.values) out.push_back(value.kind);
    return out;
}

// One call of a demo object whose results must equal expected.
void echo_step(Demo& demo, EmuConnection& object, uint32_t method, ValueList arguments,
               const char* result_shape, const ValueList& expected) {
    ValueList results = shape(result_shape);
    demo.say("call object " + std::to_string(object.id) + " method " + std::to_string(method) +
             " with " + describe_values(arguments));
    // The last argument asks for the reply to be awaited. A status of 0 means success, and only
    // then do the results mean anything.
    uint32_t status = remote_call(object, method, arguments, results, true);
    demo.say("status " + std::to_string(status) + " " + rpc_status_text(status) +
             (status == 0 ? ", result " + describe_values(results) : std::string()));
    demo.wire({kinds(arguments), kinds(results), {}, {}});
    // Both sides are compared as descriptions, the same text that is printed, after the status has
    // ruled out a failed call.
    bool same = status == 0 && describe_values(results) == describe_values(expected);
    demo.end(same, same ? "the probe answered " + describe_values(expected)
                        : "expected " + describe_values(expected));
}

// The demo's own temporary directory (made, so removed at the end), or the
// one --tmpdir gave (the user's, so kept). False with what failed in error.
bool private_temp_directory(std::string& directory, bool& made, std::string& error) {
    // Cleared first, so that no early way out leaves a directory marked as the demo's own to
    // remove.
    made = false;
    std::string parent;
    if (!qlx_os::temp_directory(parent)) {
        error = "the temporary directory cannot be had";
        return false;
    }
    // A directory given by the user is used as it is, and made stays false, which later keeps
    // run_demo from removing it.
    if (temp_directory_given()) {
        directory = parent;
        // Drops one separator at the end, so "/tmp/x/" becomes "/tmp/x", but leaves a lone "/"
        // alone, since an empty path would no longer name the root.
        if (directory.size() > 1 && (directory.back() == '/' || directory.back() == '\\'))
            directory.pop_back();
        return true;
    }
    std::string why;
    if (!qlx_os::make_private_directory(parent, "qlx_console_demo.", directory, why)) {
        error = "cannot make a private temporary directory in " + parent + ": " + why +
                " (give the tool --tmpdir DIR, or set TMPDIR, to a directory you can write)";
        return false;
    }
    // Set only once the directory exists, as this flag is what allows its removal.
    made = true;
    return true;
}

// The library keeps its log file open until it is unloaded, and Windows
// removes no open file: there, unload it first (elsewhere it stays, so what
// it keeps for the process stays reachable). Nothing calls it after.
void remove_demo_directory(const std::string& directory) {
    // A reference to the record that the other code also gets from library(), so emptying it below
    // leaves no pointers into the unloaded library for later users.
    LibraryApi& api = library();
    if (api.module != nullptr && qlx_os::open_files_block_removal()) {
        qlx_os::free_library(api.module);
        api = LibraryApi();
    }
    // With an error code remove_all reports failures here instead of throwing. A directory that
    // cannot be removed is only a warning and does not change the demo's outcome.
    std::error_code failure;
    std::filesystem::remove_all(directory, failure);
    if (failure)
        print_message("warning: cannot remove the demo's directory " + directory + ": " +
                      failure.message());
}

// Counts the lines while it shows them, so the counts are right with show_log off too. A file that
// cannot be opened leaves them at zero, which makes step_log fail.
void print_log(Demo& demo, const std::string& path, size_t& lines, size_t& traces,
               size_t& errors) {
    lines = traces = errors = 0;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return;
    char line[2048];
    // The buffer takes 2047 bytes at a time, so a longer line arrives in pieces and each piece
    // counts as a line.
    while (fgets(line, sizeof line, file) != nullptr) {
        ++lines;
        size_t length = strlen(line);
        // The file is opened in binary mode, where a Windows line end keeps its carriage return;
        // both characters are taken off before say() adds its own newline.
        while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = '\0';
        // Either name anywhere in the line makes it a trace line; step_log needs at least one.
        if (strstr(line, "RPCENV_") != nullptr || strstr(line, "VARP_") != nullptr) ++traces;
        if (line[0] == ' ' && strncmp(line, "    E", 5) == 0) ++errors;
        if (demo.show_log) demo.say("| " + std::string(line));
    }
    fclose(file);
}

// Every step below runs after a successful connect; begin() has printed its
// title.

void step_version_gate(Demo& demo) {
    std::string version;
    bool read = library_prints([&] { return firmware_version(demo.session, version); });
    uint32_t packed = 0;
    bool parsed = packed_firmware_version(version, packed);
    char line[256];
    snprintf(line, sizeof line, "EMU_get_property(\"firmware_version\") = \"%s\"", version.c_str());
    demo.say(line);
    // If the text could not be parsed, packed is still 0 and would print as a false version; the
    // step then fails through parsed.
    if (parsed) {
        snprintf(line, sizeof line, "version %u.%u.%u.%u (packed 0x%08lx), the gate wants at least "
                 "1.0.0.6 (0x%08lx)",
                 packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF,
                 static_cast<unsigned long>(packed),
                 static_cast<unsigned long>(EMU_MIN_FIRMWARE_VERSION));
        demo.say(line);
    }
    demo.say("(read through the adapter's BRQ_IO_Get_Firmware_Version: no message)");
    demo.wire({});
    // The text must also equal the version in the probe's own record, which step_connect fetched,
    // so a wrong reading that happens to pass the gate still fails.
    demo.end(read && parsed && packed >= EMU_MIN_FIRMWARE_VERSION && version == demo.probe.version,
             "the gate passed at the first connect");
}

void step_lookups(Demo& demo) {
    // Names and objects belong together by position, and the loop runs over four of them, so a new
    // object needs an entry in both arrays and a higher bound.
    const char* const names[] = {"kelpo", "echo", "arith", "caller"};
    EmuConnection* const objects[] = {&demo.kelpo, &demo.echo, &demo.arith, &demo.caller};
    bool all = true;
    for (int i = 0; i < 4; ++i) {
        EmuConnection& object = *objects[i];
        // The record is stored even when the lookup failed; the id 0xFFFF marks it as not offered.
        // The loop goes on after a miss, so every missing object is named.
        object = library_prints([&] {
            return library().EMU_load_interface(names[i], &demo.session.connection, 0);
        });
        demo.say(std::string(names[i]) + " = " +
                 (object.id == 0xFFFF ? std::string("not offered") : std::to_string(object.id)));
        all = all && object.id != 0xFFFF;
    }
    // run_demo reads this to leave out the steps that would call an object without an id.
    demo.objects_found = all;
    demo.wire({LOOKUP_ARGS, LOOKUP_RESULTS, {}, {}});
    demo.end(all, all ? "every demo object has an id" : "an object is missing");
}

void step_unknown_interface(Demo& demo) {
    // Here a refusal is the right answer, and getting an id would fail the step.
    EmuConnection& connection = demo.session.connection;
    std::string printed;
    EmuConnection missing = library_prints_lines(printed, [&] {
        return library().EMU_load_interface("no_such_interface", &connection, 0);
    });
    demo.say(std::string("no_such_interface = ") +
             (missing.id == 0xFFFF ? "0xFFFF (not offered)" : std::to_string(missing.id)));
    demo.wire({LOOKUP_ARGS, LOOKUP_RESULTS, {}, {}});
    // The handle is checked as well as the id: even a refused lookup must give back a record tied
    // to the same connection.
    demo.end(missing.id == 0xFFFF && missing.handle == connection.handle,
             "refused with id 0xFFFF, the record keeps its connection");
}

void step_scan_interface(Demo& demo) {
    ValueList none;
    // One u32 for the reply to fill. The IDCODE is only shown; the step passes on the status
    // alone, whatever the value.
    ValueList idcode = shape("u32");
    uint32_t status = remote_call(demo.kelpo, 0, none, idcode, true);
    char line[256];
    snprintf(line, sizeof line, "status %u %s, IDCODE 0x%08lx", static_cast<unsigned>(status),
             rpc_status_text(status), static_cast<unsigned long>(idcode.values[0].u32));
    demo.say(line);
    demo.wire({{}, {ValueKind::U32}, {}, {}});
    demo.end(status == 0, "the scan interface answers");
}

void step_echo_u32(Demo& demo) {
    echo_step(demo, demo.echo, 0, values({"u32:5"}), "u32", values({"u32:5"}));
}

void step_echo_string(Demo& demo) {
    // The text is 12 bytes long, a multiple of four, so XDR adds no padding to it.
    echo_step(demo, demo.echo, 1, values({"str:hello, probe"}), "str",
              values({"str:hello, probe"}));
}

void step_echo_bytes(Demo& demo) {
    // Five bytes with a zero at the start: a value cut at the first zero would not match, and XDR
    // has to pad it to eight.
    echo_step(demo, demo.echo, 2, values({"bytes:000102feff"}), "bytes",
              values({"bytes:000102feff"}));
}

void step_arithmetic(Demo& demo) {
    // Each row is one call with its own types: 40 + 2 and 6 * 7 are unsigned and give 42, and -84
    // / 2 is signed and gives -42, which shows that the sign survives the trip.
    struct Sum {
        uint32_t method;
        const char* a;
        const char* b;
        const char* result_shape;
        const char* expected;
    } sums[] = {{0, "u32:40", "u32:2", "u32", "u32:42"},
                {2, "u32:6", "u32:7", "u32", "u32:42"},
                {1, "i32:-84", "i32:2", "i32", "i32:-42"}};
    // Only ever goes from true to false, and the loop does not stop at a wrong result, so all
    // three are shown.
    bool right = true;
    for (const Sum& sum : sums) {
        ValueList arguments = values({sum.a, sum.b});
        ValueList results = shape(sum.result_shape);
        uint32_t status = remote_call(demo.arith, sum.method, arguments, results, true);
        std::string got = status == 0 ? describe_values(results)
                                      : std::string("status ") + rpc_status_text(status);
        demo.say("method " + std::to_string(sum.method) + " (" + describe_values(arguments) +
                 ") = " + got);
        // Called inside the loop, so each call's messages stand under its own line and are read
        // with its own types.
        demo.wire({kinds(arguments), kinds(results), {}, {}});
        right = right && status == 0 && got == describe_values(values({sum.expected}));
    }
    demo.end(right, right ? "42, 42 and -42" : "a result is wrong");
}

void step_refused_call(Demo& demo) {
    // 1 divided by 0 cannot be answered, so this step passes on one particular failure and would
    // fail on a success.
    ValueList arguments = values({"i32:1", "i32:0"});
    ValueList results = shape("i32");
    uint32_t status = remote_call(demo.arith, 1, arguments, results, true);
    // The indent is printed without a newline, because the text after it is written by the library
    // and not through say().
    printf("     ");
    library_prints([&] { library().clnt_perror(&demo.arith, "arith method 1 (i32 1, i32 0)"); });
    demo.wire({{ValueKind::I32, ValueKind::I32}, {ValueKind::I32}, {}, {}});
    demo.end(status == RPC_CANT_ENCODE_RESULT, "status 4 came back and clnt_perror printed its text");
}

void step_call_without_reply(Demo& demo) {
    // These calls go to the connection's own record, not to one of the looked-up demo objects.
    EmuConnection& connection = demo.session.connection;
    ValueList set = values({"u16:4660"});
    ValueList nothing;
    // With false no reply is awaited, so a status of 0 says only that the call was sent, not that
    // the probe carried it out.
    uint32_t sent = remote_call(connection, 1, set, nothing, false);
    demo.say("method 1 (u16 0x1234) sent, no reply awaited: status " + std::to_string(sent));
    ValueList none;
    ValueList got = shape("i16,u16");
    // The second call does wait, and its answer is the proof that the first arrived: it must bring
    // back 4660, which is 0x1234.
    uint32_t status = remote_call(connection, 0, none, got, true);
    char line[256];
    snprintf(line, sizeof line, "method 0 = status %d, register 0x%04x",
             static_cast<int>(got.values[0].i16), static_cast<unsigned>(got.values[1].u16));
    demo.say(line);
    // One set of shapes serves both calls: the u16 argument belongs to method 1, the i16 and u16
    // results to method 0.
    demo.wire({{ValueKind::U16}, {ValueKind::I16, ValueKind::U16}, {}, {}});
    demo.end(sent == 0 && status == 0 && got.values[1].u16 == 0x1234, "the register holds 0x1234");
}

void step_probe_calls_host(Demo& demo) {
    // A negative number means the object could not be registered; the probe is then not called,
    // and RPC_BAD_OBJECT stands in as the status so that the step fails.
    int32_t host = library_prints([&] { return register_host_object(demo.session.connection); });
    demo.say("svc_register(console_host) -> host object " + std::to_string(host) +
             " (EMU_local_interface)");
    set_print_served_calls(true, "     ");
    // The list may already hold calls, so the step looks for exactly one more than before rather
    // than for a fixed number.
    size_t before = served_calls().size();
    ValueList host_arguments = values({"str:hello from the probe"});
    ProbeCallResult answer;
    uint32_t status = host < 0 ? static_cast<uint32_t>(RPC_BAD_OBJECT)
                               : call_host_through_probe(demo.caller, static_cast<uint32_t>(host),
                                                         HOST_ECHO_STRING, true, host_arguments,
                                                         answer);
    std::vector<std::string> decoded;
    size_t used = 0;
    // The order matters: decoded[0] is read only after decoding succeeded. The answer must also be
    // used up to its last byte, so extra data after the string fails the step.
    bool ok = status == 0 && answer.host_status == 0 &&
              decode_xdr(answer.host_result.data(), answer.host_result.size(), {ValueKind::Str},
                         decoded, used) &&
              used == answer.host_result.size() && decoded[0] == "str \"hello from the probe\"" &&
              served_calls().size() == before + 1;
    // If nothing could be decoded, the raw bytes are shown in hex, so a failure still shows what
    // came back.
    demo.say("caller method 0 status " + std::to_string(status) + ", host status " +
             std::to_string(answer.host_status) + ", host result " +
             (decoded.empty() ? hex_text(answer.host_result.data(), answer.host_result.size())
                              : decoded[0]));
    // Two calls are nested here, so all four shapes are filled: arguments and results of the call
    // to the probe first, then those of the call the probe makes to the host.
    demo.wire({{ValueKind::U32, ValueKind::U32, ValueKind::U32, ValueKind::Bytes},
               {ValueKind::U32, ValueKind::Bytes},
               {ValueKind::Str},
               {ValueKind::Str}});
    demo.end(ok, ok ? "served once, the answer went back through the probe"
                    : "the call was not served as expected");
}

void step_channel_data(Demo& demo) {
    LibraryApi& api = library();
    RpcenvHandle* handle = demo.session.connection.handle;
    // Kept in demo because the reset step uses the same channel.
    demo.channel = static_cast<uint32_t>(api.EMU_getVEXAid());
    // The array has a closing zero that is not sent, hence sizeof text - 1, which is 13 bytes.
    const char text[] = "hello channel";
    int32_t flow = library_prints([&] { return api.vexa_flow_control(handle, demo.channel, 1); });
    int32_t sent = library_prints([&] {
        return api.vexa_send_data(handle, demo.channel, 1, 2, 3,
                                  static_cast<int32_t>(sizeof text - 1), text);
    });
    demo.say("channel " + std::to_string(demo.channel) + ": flow on " +
             (flow ? "sent" : "FAILED") + ", " + std::to_string(sizeof text - 1) +
             " bytes of data " + (sent ? "sent" : "FAILED"));
    bool echoed = false;
    // Done before wire(), which would move the mark past these events.
    for (const qsim_event& event : demo.events()) {
        if (event.kind == QSIM_EVENT_CHANNEL_DATA || event.kind == QSIM_EVENT_CHANNEL_FLOW)
            demo.say(std::string("probe: ") + event.text);
        // The length must match as well as the word, so an echo of some other message does not
        // count.
        if (event.kind == QSIM_EVENT_CHANNEL_DATA && event.value == sizeof text - 1 &&
            strstr(event.text, "echoed") != nullptr)
            echoed = true;
    }
    qsim_connection_info now;
    bool known = demo.tap.connection(demo.session.service, now);
    // The 13 bytes are padded to 16 and follow a header of 20, which makes a message of 36 bytes.
    if (known)
        demo.say("came back: " + std::to_string(now.queued) + " message(s) of " +
                 std::to_string(20 + ((sizeof text - 1 + 3) & ~size_t(3))) +
                 " bytes queued for the host");
    demo.wire({});
    // Exactly one message must be waiting. It is left in the queue on purpose, so that the next
    // step has something to drain.
    demo.end(flow && sent && echoed && known && now.queued == 1,
             "the probe took the data and echoed it");
}

void step_channel_reset(Demo& demo) {
    library_prints([&] { library().vexa_reset(demo.session.connection.handle, demo.channel); });
    // An empty queue alone is not enough: the probe must also have recorded the reset, or a reset
    // that never arrived could pass unnoticed.
    bool cleared = false;
    for (const qsim_event& event : demo.events()) {
        if (event.kind == QSIM_EVENT_CHANNEL_RESET) {
            demo.say(std::string("probe: ") + event.text);
            cleared = true;
        }
    }
    qsim_connection_info now;
    bool known = demo.tap.connection(demo.session.service, now);
    if (known) demo.say(std::to_string(now.queued) + " message(s) left for the host");
    demo.wire({});
    demo.end(cleared && known && now.queued == 0, "nothing left queued");
}

void step_disconnect(Demo& demo) {
    // Calls the library directly, because the result 3, which tells that the service was closed,
    // is part of what is checked.
    int32_t result =
        library_prints([&] { return library().EMU_disconnect(&demo.session.connection); });
    // Set by hand, since the session was closed without disconnect_session and should not count as
    // open any more.
    demo.session.connected = false;
    qsim_connection_info gone;
    // Asks the probe too, so the library's word that the service is closed is checked from the
    // other end.
    bool still_open = demo.tap.connection(demo.session.service, gone);
    demo.say("EMU_disconnect = " + std::to_string(result) +
             (result == 3 ? " (the service was closed)" : ""));
    demo.say(still_open ? "the probe still has the connection open"
                        : "the probe's connection is closed");
    demo.wire({});
    demo.end(result == 3 && !still_open, "closed at the last reference");
}

// Runs after the disconnect, so the log covers the session up to its end.
void step_log(Demo& demo) {
    demo.say(demo.log);
    size_t lines = 0, traces = 0, errors = 0;
    print_log(demo, demo.log, lines, traces, errors);
    demo.say(std::to_string(lines) + " lines, " + std::to_string(traces) +
             " message-environment trace lines" +
             (demo.show_log ? "" : " (--log shows them)"));
    // The hint is given only when the directory outlives the run; otherwise the path would lead
    // nowhere.
    if (demo.keep_temp)
        demo.say("(it stays there: qlx_console --tmpdir " + demo.temp + " log shows it again)");
    // More than two lines and at least one trace line are needed, so a log holding little more
    // than its title fails.
    demo.end(lines > 2 && traces > 0, "the log has its title and the session's trace lines");
}

struct DemoStep {
    const char* title;
    void (*run)(Demo&);
    // Calls the demo objects found by the lookups; left out when one is missing.
    bool needs_objects;
};

// The order is part of the script: lookups come before the steps that use the objects, channel
// data before the reset that drains it, and the disconnect after all calls. New steps that need
// the session go before the disconnect.
const DemoStep STEPS[] = {
    {"firmware version and the version gate", step_version_gate, false},
    {"interface lookups (EMU_load_interface)", step_lookups, false},
    {"lookup of an interface the probe does not offer", step_unknown_interface, false},
    {"scan interface: kelpo method 0 reads the IDCODE", step_scan_interface, true},
    {"echo of a u32 (echo method 0)", step_echo_u32, true},
    {"echo of a string (echo method 1)", step_echo_string, true},
    {"echo of bytes (echo method 2)", step_echo_bytes, true},
    {"arithmetic: add, multiply, signed divide (arith methods 0, 2, 1)", step_arithmetic, true},
    {"a call the probe refuses: divide by zero", step_refused_call, true},
    {"a call without reply: set the probe's register (object 0 method 1), read it back (method "
     "0)",
     step_call_without_reply, true},
    {"the probe calls the host: console_host served while the tool waits", step_probe_calls_host,
     true},
    {"channel data out and back (flow on, then vexa_send_data)", step_channel_data, false},
    {"channel reset (vexa_reset), draining what the probe queued", step_channel_reset, false},
    {"disconnect (EMU_disconnect)", step_disconnect, false},
    {"the diagnostic log of the session", step_log, false},
};

// The first step stands outside the table: its title names the call the
// target picked, and no other step can run without the session it opens.
bool step_connect(Demo& demo) {
    // Opens the session and calls begin() itself, since run_demo does that only for the steps in
    // the table.
    const ConnectTarget& target = demo.target;
    demo.begin(target.by_device ? "connect with EMU_connect(" + std::to_string(target.device) + ")"
                                : "connect with EMU_connect_named");
    int code = connect_session(target, demo.session);
    // The tap is asked only after a good connect. It fills demo.probe, which the version step
    // compares with later.
    bool have_probe = code == EXIT_OK && demo.tap.connection(demo.session.service, demo.probe);
    if (code == EXIT_OK) {
        demo.say("service " + demo.session.service + ", reply port (pid) " +
                 std::to_string(demo.session.connection.pid) + ", call port (sid) " +
                 std::to_string(demo.session.connection.sid));
        if (have_probe) {
            char id[32];
            snprintf(id, sizeof id, "0x%08lx", static_cast<unsigned long>(demo.probe.client_id));
            demo.say(std::string("the probe assigned client id ") + id + "; image " +
                     demo.probe.image_path);
        }
    }
    demo.wire({LOOKUP_ARGS, LOOKUP_RESULTS, {}, {}});
    // A single handshake is required, so a connection that needed a second one fails the step even
    // though it works.
    return demo.end(code == EXIT_OK && have_probe && demo.probe.handshakes == 1,
                    code == EXIT_OK ? "connected: handshake answered, scan interface found"
                                    : "connect failed");
}

}  // namespace

// Sets up before it connects: options, library, tap, temporary directory and environment come
// first, each with its own exit code where it can fail. From the connect on, the exit code tells
// only whether the demo passed.
int run_demo(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words,
                    {{"--device", true}, {"--no-wire", false}, {"--log", false}, {"--keep", false}},
                    args, error))
        return usage_error("demo", error);
    if (!args.positional.empty())
        return usage_error("demo", "unexpected argument '" + args.positional[0] + "'");
    Demo demo;
    if (!connect_target(args, demo.target, error)) return usage_error("demo", error);
    int loaded = ensure_library();
    if (loaded != EXIT_OK) return loaded;
    LibraryApi& api = library();

    demo.show_wire = !args.has("--no-wire");
    // The log's lines follow the wire lines: --no-wire hides both, and --log brings back the log's
    // alone.
    demo.show_log = !args.has("--no-wire") || args.has("--log");
    target_names(demo.target, demo.session.emuname, demo.session.mainname);
    compose_service_name(demo.session.emuname, demo.session.mainname, demo.session.service);
    std::string adapter = adapter_library_path(api, demo.session.service);
    // The channel commands can do without this view, but the steps here check their results
    // against the probe's record, so the demo stops if it cannot attach.
    if (!demo.tap.attach(adapter)) {
        print_error("the demo needs the simulated probe: " + adapter +
                    " is missing or is not qlx770_io with its inspection calls");
        return EXIT_CONNECT;
    }
    bool made = false;
    if (!private_temp_directory(demo.temp, made, error)) {
        print_error(error);
        return EXIT_FILE;
    }
    // Also true for a directory the user gave, so that step_log prints its hint in both cases;
    // whether anything is removed is decided by made.
    demo.keep_temp = !made || args.has("--keep");
    // Set before the first connect: the library reads them when it opens
    // its first service.
    // Enabled as well: a BRQ_LOG_ENABLE=False left in the user's environment
    // would leave the log without the lines the last step shows.
    qlx_os::set_environment("BRQ_LOG_ENABLE", "true");
    qlx_os::set_environment("BRQ_LOG_MASK", "3");
    // All three names get the same directory, so it does not matter which of them is looked up
    // first.
    qlx_os::set_environment("TMPDIR", demo.temp.c_str());
    qlx_os::set_environment("TMP", demo.temp.c_str());
    qlx_os::set_environment("TEMP", demo.temp.c_str());
    log_file_path(demo.session.service, demo.log);

    printf("qlx_console demo: a scripted session with the simulated probe\n");
    printf("  library:         %s\n", api.path.c_str());
    printf("  adapter library: %s (simulated probe)\n", adapter.c_str());
    printf("  environment:     BRQ_LOG_ENABLE=true, BRQ_LOG_MASK=3, TMPDIR=TMP=TEMP=%s\n",
           demo.temp.c_str());
    printf("  log file:        %s\n", demo.log.c_str());

    bool connected = step_connect(demo);
    for (const DemoStep& step : STEPS) {
        if (!connected) break;
        // Skipped before begin(), so the step is not counted. If an object is missing, eight of
        // the fifteen steps drop out and the summary speaks of 8 steps.
        if (step.needs_objects && !demo.objects_found) continue;
        demo.begin(step.title);
        step.run(demo);
    }
    // After a good connect step_disconnect has already closed the session; only a connect step
    // that failed can leave something to clean up.
    if (!connected) disconnect_session(demo.session);
    if (!made)
        ;  // --tmpdir's directory is the user's
    else if (demo.keep_temp)
        printf("\nkept: %s\n", demo.temp.c_str());
    else
        remove_demo_directory(demo.temp);
    // Comes after the directory has been dealt with, so that the summary is the last line, as the
    // help text promises.
    demo.summary();
    if (!connected) return EXIT_DEMO_FAILED;
    // Skipped steps do not count as failed, but they are skipped only when the lookup step has
    // failed, so such a run still ends with EXIT_DEMO_FAILED.
    return demo.failed == 0 ? EXIT_OK : EXIT_DEMO_FAILED;
}

}  // namespace qlx_console
