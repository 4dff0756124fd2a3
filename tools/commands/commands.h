// The subcommands of qlx_console. Each takes the words after its name and
// returns an exit code (exit_codes.h); the library is loaded by then.
#ifndef QLX_CONSOLE_COMMANDS_H
#define QLX_CONSOLE_COMMANDS_H

#include <string>
#include <vector>

namespace qlx_console {

typedef std::vector<std::string> Words;

struct Command {
    const char* name;
    const char* summary;
    const char* help;  // usage, options, examples
    bool needs_library;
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

extern const char kInfoHelp[];
extern const char kLookupHelp[];
extern const char kCallHelp[];
extern const char kServeHelp[];
extern const char kSendHelp[];
extern const char kWatchHelp[];
extern const char kResetHelp[];
extern const char kBenchHelp[];
extern const char kLogHelp[];
extern const char kDemoHelp[];
extern const char kDecodeHelp[];
extern const char kCaptureHelp[];
extern const char kModuleHelp[];

// The table main dispatches over; ends with a null name.
const Command* commands();

// Prints a command's help with the connect options and the exit codes.
void print_command_help(const Command& command);
// "error: ..." and a pointer to --help; returns EXIT_USAGE.
int usage_error(const char* command, const std::string& message);

}  // namespace qlx_console

#endif
