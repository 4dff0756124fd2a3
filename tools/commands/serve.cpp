// serve: a host object the probe calls while the tool waits.
#include <cstdio>

#include "console_output.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "host_object.h"
#include "remote_call.h"
#include "session.h"
#include "wire_format.h"

namespace qlx_console {

// The defaults listed per method are repeated in default_arguments, and the default counts and
// names in run_serve; a change to one needs the same change here.
const char SERVE_HELP[] =
    "usage: qlx_console serve [connect options] [--method M] [--count N]\n"
    "                         [--trigger NAME] [TYPE:VALUE...]\n"
    "\n"
    "Registers the host object \"console_host\" with svc_register and lets the\n"
    "probe call it. The library serves calls from the probe only while a call of\n"
    "the host waits for its reply, so the tool calls the probe's trigger object\n"
    "(NAME, default \"caller\": the simulated probe's object that calls a host\n"
    "object and answers once the host has replied) and waits; each call the probe\n"
    "makes to console_host is printed as it is served. Methods of console_host:\n"
    "  0  u32 -> the same u32            (default argument u32:7)\n"
    "  1  string -> the same string      (default str:hello from the probe)\n"
    "  2  i32, i32 -> their sum          (default i32:40 i32:2)\n"
    "  3  u32, no reply                  (default u32:1)\n"
    "The arguments given are what the probe passes on to console_host. --count N\n"
    "repeats the round (default 1).\n"
    "\n"
    "Examples:\n"
    "  qlx_console serve\n"
    "  qlx_console serve --method 1 str:ping --count 3\n"
    "  qlx_console serve --method 2 i32:-5 i32:12\n";

namespace {

// Builds the defaults through the same parser as typed arguments, so both take the same path from
// there on. The texts are fixed, which is why the parse results are not checked.
ValueList default_arguments(uint32_t method) {
    ValueList list;
    Value value;
    std::string error;
    switch (method) {
    case HOST_ECHO_U32: parse_value("u32:7", value, error); list.values.push_back(value); break;
    case HOST_ECHO_STRING:
        parse_value("str:hello from the probe", value, error);
        list.values.push_back(value);
        break;
    case HOST_ADD:
        parse_value("i32:40", value, error);
        list.values.push_back(value);
        parse_value("i32:2", value, error);
        list.values.push_back(value);
        break;
    default: parse_value("u32:1", value, error); list.values.push_back(value); break;
    }
    return list;
}

}  // namespace

// Checks the whole command line before it connects, so a usage error never touches the probe. Once
// connect_session has succeeded, every way out goes through disconnect_session.
int run_serve(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words,
                    with_connect_options({{"--method", true}, {"--count", true}, {"--trigger", true}}),
                    args, error))
        return usage_error("serve", error);
    uint64_t method = 0, count = 1;
    // These ranges make the later casts of method to 32 bits lossless, and a count of at least 1
    // means the loop runs at least once.
    if (!option_number(args, "--method", 0, HOST_METHOD_COUNT - 1, 0, method, error) ||
        !option_number(args, "--count", 1, 1000000, 1, count, error))
        return usage_error("serve", error);
    ValueList host_arguments;
    if (args.positional.size() > MAX_VALUES)
        return usage_error("serve", "at most " + std::to_string(MAX_VALUES) + " arguments");
    for (const std::string& word : args.positional) {
        Value value;
        if (!parse_value(word, value, error)) return usage_error("serve", error);
        host_arguments.values.push_back(value);
    }
    // Defaults apply only when no argument was given; they do not fill up a short list. With
    // --method 2 and a lone i32:5, just that one value is sent.
    if (host_arguments.values.empty()) host_arguments = default_arguments(static_cast<uint32_t>(method));
    std::string trigger = args.get("--trigger", "caller");
    if (!valid_object_argument(trigger, error)) return usage_error("serve", error);
    ConnectTarget target;
    if (!connect_target(args, target, error)) return usage_error("serve", error);

    Session session;
    int code = connect_session(target, session);
    if (code != EXIT_OK) return code;
    int32_t host_id = register_host_object(session.connection);
    // Only a negative id means failure, so 0 is a valid id. The check also makes the later cast to
    // unsigned keep the value.
    if (host_id < 0) {
        print_error(std::string("svc_register did not register ") + HOST_OBJECT_NAME);
        disconnect_session(session);
        return EXIT_CALL_FAILED;
    }
    // A second connection, bound to the trigger object; the rounds call through it, while the host
    // object was registered on the session's own connection.
    EmuConnection caller;
    if (!resolve_object(session.connection, trigger, caller, error)) {
        print_error(error + ": nothing on the probe can call the host");
        disconnect_session(session);
        return EXIT_CALL_FAILED;
    }
    printf("registered %s as host object %d; the probe's %s (object %u) calls it\n",
           HOST_OBJECT_NAME, host_id, trigger.c_str(), static_cast<unsigned>(caller.id));
    // Must come before the first round, because the calls are printed while the tool is still
    // waiting inside call_host_through_probe.
    set_print_served_calls(true, "  ");
    int result = EXIT_OK;
    for (uint64_t round = 1; round <= count; ++round) {
        printf("round %llu: asking the probe to call %s method %u (%s)\n",
               static_cast<unsigned long long>(round), HOST_OBJECT_NAME,
               static_cast<unsigned>(method), describe_values(host_arguments).c_str());
        // The list of served calls grows over all rounds, so its size is noted here and compared
        // after the call to tell whether this round added one.
        size_t served_before = served_calls().size();
        ProbeCallResult answer;
        // The host object is served inside this call, while it waits for the trigger's answer. The
        // flag tells the probe whether to expect a reply from the host; it is false only for
        // HOST_NOTE.
        uint32_t status = call_host_through_probe(caller, static_cast<uint32_t>(host_id),
                                                  static_cast<uint32_t>(method),
                                                  method != HOST_NOTE, host_arguments, answer);
        // This is the status of the tool's call to the trigger. A failure here ends the remaining
        // rounds, unlike a call that was not served, which only marks the result.
        if (status != 0) {
            library_prints(
                [&] { library().clnt_perror(&caller, "serve: call to the trigger object"); });
            result = EXIT_CALL_FAILED;
            break;
        }
        std::vector<std::string> values;
        size_t used = 0;
        // Hex is the fallback text, replaced only when the bytes decode as the method's result
        // types.
        std::string shown = hex_text(answer.host_result.data(), answer.host_result.size());
        if (decode_xdr(answer.host_result.data(), answer.host_result.size(),
                       host_method_results(static_cast<uint32_t>(method)), values, used) &&
            used == answer.host_result.size()) {
            shown.clear();
            for (const std::string& value : values) shown += (shown.empty() ? "" : ", ") + value;
        }
        // host_status belongs to the inner call, from the probe to the host object. It is printed
        // but does not affect the exit code.
        printf("  the probe answered: host status %u %s, result %s\n",
               static_cast<unsigned>(answer.host_status), rpc_status_text(answer.host_status),
               shown.empty() ? "(none)" : shown.c_str());
        // Even an answer from the trigger counts as a failure if no call reached the host object.
        // Later good rounds do not reset result, so one such round decides the exit code.
        if (served_calls().size() == served_before) {
            printf("  (the probe's call was not served while the tool waited)\n");
            result = EXIT_CALL_FAILED;
        }
    }
    // The total covers every served call, so it can differ from the number of rounds.
    printf("served %zu call(s)\n", served_calls().size());
    disconnect_session(session);
    return result;
}

}  // namespace qlx_console
