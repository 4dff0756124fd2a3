// call: one remote call with typed arguments, results decoded by a shape.
#include <cstdio>

#include "console_output.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "remote_call.h"
#include "session.h"
#include "wire_format.h"
#include "wire_tap.h"

namespace qlx_console {

const char CALL_HELP[] =
    "usage: qlx_console call [connect options] OBJECT METHOD [TYPE:VALUE...]\n"
    "                        [--result SHAPE | --no-reply] [--wire]\n"
    "\n"
    "Calls METHOD (0..255) of OBJECT on the probe. OBJECT is an object id (0 is the\n"
    "probe's connection service) or an interface name, looked up first with\n"
    "EMU_load_interface. Arguments are typed values, encoded in order with the\n"
    "library's xdr_* routines:\n"
    "  u32:N i32:N u16:N i16:N u8:N i8:N   integers (decimal, or 0x hexadecimal)\n"
    "  bool:true|false  f32:X  f64:X        truth values and floating point\n"
    "  str:TEXT                              a string (xdr_string)\n"
    "  bytes:HEX                             a byte block (xdr_bytes), e.g. bytes:0a0b0c\n"
    "The reply's results are decoded by SHAPE, a comma-separated list of the same\n"
    "type names (e.g. i16,u16 or str or bytes); bytes the shape leaves are counted\n"
    "and shown in hex words; without --result the reply's bytes are shown so.\n"
    "--no-reply sends the call without waiting.\n"
    "A failed call prints the library's status line (clnt_perror) and exits 5.\n"
    "--wire shows the messages of the call, read from the simulated probe's record:\n"
    "header fields, the XDR values by the given types, and the bytes in hex.\n"
    "\n"
    "Examples:\n"
    "  qlx_console call 0 2 str:kelpo u32:0 --result i16,u16\n"
    "  qlx_console call echo 0 u32:5 --result u32 --wire\n"
    "  qlx_console call echo 1 str:hello --result str\n";

namespace {

// The reply's bytes that no result type took, in 32-bit words as XDR
// writes them: all of them without --result, the rest after a shape.
std::string hex_words(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Two hex digits and the terminating null.
    char pair[3];
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A space goes before each fourth byte except the first, so 00 00 00 05 ff becomes
        // "00000005 ff".
        if (i > 0 && i % 4 == 0) out += ' ';
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        out += pair;
    }
    return out;
}

// Without a shape the line is printed even for an empty reply, as "reply: 0 bytes"; with one,
// nothing is printed when the shape took everything.
void print_rest(const ValueList& results) {
    std::string words = hex_words(results.rest);
    // rest_length is the full count of bytes left over and rest holds those that were kept, so the
    // dots mark a listing that was cut short.
    if (results.rest_length > results.rest.size()) words += " ...";
    if (results.values.empty())
        printf("reply: %lu bytes%s%s\n", static_cast<unsigned long>(results.rest_length),
               results.rest_length ? ": " : "", words.c_str());
    else if (results.rest_length > 0)
        printf("left undecoded: %lu bytes: %s\n", static_cast<unsigned long>(results.rest_length),
               words.c_str());
}

// Adds the call to the JSON report: object, method, arguments and status in every case, the
// results only when a reply was awaited and the status is 0.
void report_call(const EmuConnection& record, uint64_t method, const ValueList& arguments,
                 const ValueList& results, uint32_t status, bool wait_reply) {
    nlohmann::json& report = json_report();
    report["object"] = record.id;
    report["method"] = method;
    report["arguments"] = nlohmann::json::array();
    for (const Value& value : arguments.values) report["arguments"].push_back(json_value(value));
    report["reply_awaited"] = wait_reply;
    report["status"] = status;
    report["status_text"] = rpc_status_text(status);
    // Up to a successful reply the result values are only placeholders made from the shape, so
    // they must not be reported as results.
    if (status != 0 || !wait_reply) return;
    report["results"] = nlohmann::json::array();
    for (const Value& value : results.values) report["results"].push_back(json_value(value));
    report["undecoded_bytes"] = results.rest_length;
    report["undecoded_hex"] = hex_words(results.rest);
}

}  // namespace

// All arguments are parsed and checked before the connection is made, so a usage error sends
// nothing to the probe. Past that point the session is disconnected on each way out.
int run_call(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, with_connect_options({{"--result", true}, {"--no-reply", false}, {"--wire", false}}),
                    args, error))
        return usage_error("call", error);
    if (args.positional.size() < 2) return usage_error("call", "give OBJECT and METHOD");
    if (args.has("--result") && args.has("--no-reply"))
        return usage_error("call", "--result and --no-reply do not go together");
    if (!valid_object_argument(args.positional[0], error)) return usage_error("call", error);
    uint64_t method = 0;
    if (!parse_unsigned(args.positional[1], 255, method))
        return usage_error("call", "METHOD must be a number from 0 to 255, not '" +
                                       args.positional[1] + "'");
    ValueList arguments;
    // The subtraction cannot wrap below zero, because fewer than two positional words were turned
    // away above.
    if (args.positional.size() - 2 > MAX_VALUES)
        return usage_error("call", "at most " + std::to_string(MAX_VALUES) + " arguments");
    size_t total = 0;
    for (size_t i = 2; i < args.positional.size(); ++i) {
        Value value;
        if (!parse_value(args.positional[i], value, error)) return usage_error("call", error);
        // Each value counts 8 bytes on top of its text or block, so a number counts 8 and
        // str:hello 13. The total is tested after each value, which stops a long list as soon as
        // it passes the limit.
        total += value.text.size() + value.bytes.size() + 8;
        if (total > MAX_VALUE_BYTES)
            return usage_error("call", "the arguments together exceed " +
                                           std::to_string(MAX_VALUE_BYTES) + " bytes");
        arguments.values.push_back(value);
    }
    ValueList results;
    // Asks for the bytes that the shape does not take; print_rest and report_call show them.
    results.keep_rest = true;
    // Fills results with one value per type in the shape. Those values fix the order and kinds to
    // decode, and the call then puts the reply's contents in them.
    if (!parse_shape(args.get("--result"), results.values, error))
        return usage_error("call", error);
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("call", error);

    Session session;
    int code = connect_session(target, session);
    if (code != EXIT_OK) return code;
    EmuConnection record;
    const std::string& object = args.positional[0];
    if (!resolve_object(session.connection, object, record, error)) {
        print_error(error);
        disconnect_session(session);
        return EXIT_CALL_FAILED;
    }
    bool wait_reply = !args.has("--no-reply");
    printf("call object %u method %u (%s)\n", static_cast<unsigned>(record.id),
           static_cast<unsigned>(method),
           arguments.values.empty() ? "no arguments" : describe_values(arguments).c_str());
    // Taken after connecting and looking up the object, so messages_since returns this call's
    // messages and not those of the setup.
    WireMark mark = wire_tap().mark();
    uint32_t status = remote_call(record, static_cast<uint32_t>(method), arguments, results,
                                  wait_reply);
    // Printed before the status is looked at, so the messages of a failed call are shown too,
    // which is when they help most.
    if (args.has("--wire")) {
        // The record holds bytes without types, so the kinds of the arguments and of the shape are
        // handed over to decode the values on each side.
        std::vector<ValueKind> argument_kinds, result_kinds;
        for (const Value& value : arguments.values) argument_kinds.push_back(value.kind);
        for (const Value& value : results.values) result_kinds.push_back(value.kind);
        if (!wire_tap().available()) printf("wire: (not visible through this adapter)\n");
        for (const WireMessage& message : wire_tap().messages_since(mark))
            for (const std::string& line :
                 describe_message(message, {argument_kinds, result_kinds, {}, {}}, "  ", true))
                printf("%s\n", line.c_str());
    }
    // Written before the outcome is printed, so failed calls appear in the report with their
    // status.
    if (json_requested()) report_call(record, method, arguments, results, status, wait_reply);
    int result = EXIT_OK;
    if (status != 0) {
        std::string text = "call object " + std::to_string(record.id) + " method " +
                           std::to_string(method);
        // text is a local string that outlives the call, so the pointer passed to clnt_perror
        // stays valid while it prints.
        library_prints([&] { library().clnt_perror(&record, text.c_str()); });
        result = EXIT_CALL_FAILED;
    } else if (!wait_reply) {
        printf("sent (no reply awaited)\n");
    } else {
        printf("status 0 OK\n");
        if (!results.values.empty()) printf("result: %s\n", describe_values(results).c_str());
        print_rest(results);
    }
    // Reached after success and failure alike; result keeps the exit code while the session is
    // closed.
    disconnect_session(session);
    return result;
}

}  // namespace qlx_console
