/*
 * Maps each command word to its summary, help text and function, and prints the help and usage
 * errors the commands share. Callers walk the table from its first entry until the one with a null
 * name, as capture does to find the command it wraps. The function pointers in it also decide
 * which help texts get the connect options, and each help text ends with the list of exit codes.
 */
#include <cstdio>

#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"

namespace qlx_console {

// The numbers are plain text, not made from the constants in exit_codes.h, so a new or changed
// code has to be entered here by hand.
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
           "  7  a file could not be read or a directory made (input data, the log,\n"
           "     a capture, the demo's temporary directory)\n"
           "  8  a demo step failed\n";
}

const Command* commands() {
    // Static, so pointers to entries stay good until the program ends and callers may keep them.
    // The null entry must stay last, because a walk stops there and would miss anything behind it.
    static const Command table[] = {
        {"info", "connect and show service, adapter, firmware, client id and log", kInfoHelp,
         true, run_info},
        {"lookup", "interface ids by name", kLookupHelp, true, run_lookup},
        {"call", "a remote call with typed arguments and a result shape", kCallHelp, true,
         run_call},
        {"serve", "register a host object and serve the probe's calls to it", kServeHelp, true,
         run_serve},
        {"send", "send a file or text as data-channel data", kSendHelp, true, run_send},
        {"watch", "switch the channel's flow on and show what comes back", kWatchHelp, true,
         run_watch},
        {"reset", "reset the data channel (drains what the probe queued)", kResetHelp, true,
         run_reset},
        {"bench", "round trips per second and channel throughput", kBenchHelp, true, run_bench},
        {"log", "show or follow the diagnostic log of the last session", kLogHelp, false,
         run_log},
        {"demo", "a whole scripted session against the simulated probe", kDemoHelp, true,
         run_demo},
        {"decode", "a capture file (BRQ_CAPTURE) as text", kDecodeHelp, false, run_decode},
        {"capture", "run a command with the traffic capture on", kCaptureHelp, true,
         run_capture},
        {"module", "load object modules into the target, call and unload them", kModuleHelp, true,
         run_module},
        {nullptr, nullptr, nullptr, false, nullptr},
    };
    return table;
}

void print_command_help(const Command& command) {
    printf("%s", command.help);
    // A new command gets the connect options in its help unless it is named here. Of these four,
    // decode only reads a file, and capture leaves the options to the command it runs.
    bool connects = command.run != run_log && command.run != run_demo &&
                    command.run != run_decode && command.run != run_capture;
    if (connects) printf("\n%s", connect_options_help());
    printf("\nEvery command also takes --lib PATH, the library file to load (default: the\n"
           "one beside qlx_console), and --tmpdir DIR, the temporary directory the\n"
           "library puts its log under (TMPDIR, TMP and TEMP in the tool's environment).\n"
           "\n%s",
           exit_code_help());
}

// Returns the exit code so that a command can report and leave in one statement.
int usage_error(const char* command, const std::string& message) {
    printf("error: %s\n(see qlx_console %s --help)\n", message.c_str(), command);
    return EXIT_USAGE;
}

}  // namespace qlx_console
