// The subcommands of qlx_console. Each takes the words after its name and
// returns an exit code (exit_codes.h); the library is loaded by then.
#ifndef QLX_CONSOLE_COMMANDS_H
#define QLX_CONSOLE_COMMANDS_H

#include <string>
#include <vector>

namespace qlx_console {

typedef std::vector<std::string> Words;

// One row per command. Every command takes --json and the tool's own
// options; the table says what else each does.
struct Command {
    const char* name;
    const char* summary;
    const char* help;     // usage, options, examples
    bool needs_library;   // the library is loaded before it runs
    bool connects;        // it connects, and takes the connect options (--emu, --main, ...)
    bool talks_to_probe;  // it exchanges messages with a probe, so capture may wrap it
    int (*run)(const Words& words);
};

int run_info(const Words& words);
int run_lookup(const Words& words);
int run_call(const Words& words);
int run_serve(const Words& words);
int run_send(const Words& words);
int run_watch(const Words& words);
int run_reset(const Words& words);
int run_bench(const Words& words);
int run_log(const Words& words);
int run_demo(const Words& words);
int run_decode(const Words& words);
int run_capture(const Words& words);
int run_module(const Words& words);

extern const char INFO_HELP[];
extern const char LOOKUP_HELP[];
extern const char CALL_HELP[];
extern const char SERVE_HELP[];
extern const char SEND_HELP[];
extern const char WATCH_HELP[];
extern const char RESET_HELP[];
extern const char BENCH_HELP[];
extern const char LOG_HELP[];
extern const char DEMO_HELP[];
extern const char DECODE_HELP[];
extern const char CAPTURE_HELP[];
extern const char MODULE_HELP[];

// The table main dispatches over; ends with a null name.
const Command* commands();

// Prints a command's help with the connect options and the exit codes.
void print_command_help(const Command& command);
// What an exit code means, in a few words (the "error" of a --json report
// when nothing said more).
const char* exit_code_name(int code);
// Which stream gets which lines, for --help.
const char* output_streams_help();
// "error: ..." and a pointer to --help; returns EXIT_USAGE.
int usage_error(const char* command, const std::string& message);

}  // namespace qlx_console

#endif
