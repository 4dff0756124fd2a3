#include <cstdio>
#include <string>

#include "command_line.h"
#include "console_output.h"
#include "commands/commands.h"
#include "exit_codes.h"

namespace qlx_console {

const char* exit_code_help() {
    static const std::string text = [] {
        std::string t = "Exit codes:\n";
        struct Row {
            int code;
            const char* help;
        };
        static const Row rows[] = {
#define QLX_CONSOLE_EXIT_ROW(name, code, short_name, help) {code, help},
            QLX_CONSOLE_EXIT_CODES(QLX_CONSOLE_EXIT_ROW)
#undef QLX_CONSOLE_EXIT_ROW
        };
        for (const Row& row : rows) {
            t += "  " + std::to_string(row.code) + "  ";
            // A broken line goes on under the text, past the code.
            for (const char* c = row.help; *c; ++c) {
                if (*c == '\n') t += "\n     ";
                else t += *c;
            }
            t += "\n";
        }
        return t;
    }();
    return text.c_str();
}

const char* exit_code_name(int code) {
    switch (code) {
#define QLX_CONSOLE_EXIT_NAME(name, number, short_name, help) \
    case name: return short_name;
        QLX_CONSOLE_EXIT_CODES(QLX_CONSOLE_EXIT_NAME)
#undef QLX_CONSOLE_EXIT_NAME
    default: break;
    }
    return "failed";
}

const char* output_streams_help() {
    return "Output: results go to standard output, errors, usage after a mistake,\n"
           "progress and the connect diagnosis to standard error, so 2>/dev/null leaves\n"
           "the results alone. The library's own lines (its error reports, clnt_perror,\n"
           "a failed connect's reasons) go to standard error too, through the library's\n"
           "message sink; a library without one prints them itself on standard output,\n"
           "where the tool passes on the ones it catches. --json prints one JSON object on\n"
           "standard output and nothing else there: the command's fields, \"exit_code\",\n"
           "\"ok\", \"error\" (when it failed), \"messages\" (the lines of standard\n"
           "error, the library's included) and \"output\" (the lines the run printed).\n"
           "-q/--quiet drops progress and remarks; -v/--verbose adds which files the tool\n"
           "took and why.\n";
}

const Command* commands() {
    // name, summary, help, needs the library, connects, talks to a probe, run
    static const Command table[] = {
        {"info", "connect and show service, adapter, firmware, client id and log", INFO_HELP,
         true, true, true, run_info},
        {"lookup", "interface ids by name", LOOKUP_HELP, true, true, true, run_lookup},
        {"call", "a remote call with typed arguments and a result shape", CALL_HELP, true, true,
         true, run_call},
        {"serve", "register a host object and serve the probe's calls to it", SERVE_HELP, true,
         true, true, run_serve},
        {"send", "send a file or text as data-channel data", SEND_HELP, true, true, true,
         run_send},
        {"watch", "switch the channel's flow on and show what comes back", WATCH_HELP, true,
         true, true, run_watch},
        {"reset", "reset the data channel (drains what the probe queued)", RESET_HELP, true,
         true, true, run_reset},
        {"bench", "round trips per second and channel throughput", BENCH_HELP, true, true, true,
         run_bench},
        {"log", "show or follow the diagnostic log of the last session", LOG_HELP, false, false,
         false, run_log},
        {"demo", "a whole scripted session against the simulated probe", DEMO_HELP, true, false,
         true, run_demo},
        {"decode", "a capture file (BRQ_CAPTURE) as text", DECODE_HELP, false, false, false,
         run_decode},
        {"capture", "run a command with the traffic capture on", CAPTURE_HELP, true, false,
         false, run_capture},
        {"module", "load object modules into the target, call and unload them", MODULE_HELP,
         true, true, true, run_module},
        {nullptr, nullptr, nullptr, false, false, false, nullptr},
    };
    return table;
}

void print_command_help(const Command& command) {
    printf("%s", command.help);
    if (command.connects) printf("\n%s", connect_options_help());
    printf("\nEvery command also takes --lib PATH, the library file to load (default: the\n"
           "one beside qlx_console); --tmpdir DIR, the temporary directory the library\n"
           "puts its log under (TMPDIR, TMP and TEMP in the tool's environment; made when\n"
           "missing); --json, the result as one JSON object; -q/--quiet and -v/--verbose.\n"
           "\n%s\n%s",
           output_streams_help(), exit_code_help());
}

int usage_error(const char* command, const std::string& message) {
    print_error(message);
    print_message(std::string("(see qlx_console ") + command + " --help)");
    return EXIT_USAGE;
}

}  // namespace qlx_console
