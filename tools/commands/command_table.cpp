#include <cstdio>

#include "command_line.h"
#include "console_output.h"
#include "commands/commands.h"
#include "exit_codes.h"

namespace qlx_console {

const char* exit_code_help() {
    return "Exit codes:\n"
           "  0  success\n"
           "  1  bad command line (unknown command or option, bad value)\n"
           "  2  the library cannot be loaded, or lacks an export\n"
           "  3  connect failed (adapter library missing, no firmware image, probe\n"
           "     not opened or without the scan interface)\n"
           "  4  firmware gate failed: the probe's firmware is older than 1.0.0.6\n"
           "  5  a remote call or interface lookup failed\n"
           "  6  a data-channel send failed\n"
           "  7  a file could not be read or written or a directory made (input\n"
           "     data, the log, a capture, --tmpdir, the demo's temporary directory)\n"
           "  8  a demo step failed\n";
}

const char* exit_code_name(int code) {
    switch (code) {
    case EXIT_OK: return "success";
    case EXIT_USAGE: return "bad command line";
    case EXIT_LIBRARY: return "the library cannot be loaded";
    case EXIT_CONNECT: return "connect failed";
    case EXIT_FIRMWARE_GATE: return "firmware gate failed";
    case EXIT_CALL_FAILED: return "a remote call or interface lookup failed";
    case EXIT_CHANNEL_FAILED: return "a data-channel send failed";
    case EXIT_FILE: return "a file could not be read or written";
    case EXIT_DEMO_FAILED: return "a demo step failed";
    default: return "failed";
    }
}

const char* output_streams_help() {
    return "Output: results go to standard output, errors, usage after a mistake,\n"
           "progress and the connect diagnosis to standard error, so 2>/dev/null leaves\n"
           "the results alone. The library's own lines (its error reports, clnt_perror,\n"
           "a failed connect's reasons) are printed by the library itself on standard\n"
           "output, where the tool cannot tell them from results; the tool passes the\n"
           "ones it catches on in the same place. --json prints one JSON object on\n"
           "standard output and nothing else there: the command's fields, \"exit_code\",\n"
           "\"ok\", \"error\" (when it failed), \"messages\" (the lines of standard\n"
           "error) and \"output\" (the lines the run printed, the library's included).\n"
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
