// The tool's exit codes; every command's --help lists them.
#ifndef QLX_CONSOLE_EXIT_CODES_H
#define QLX_CONSOLE_EXIT_CODES_H

namespace qlx_console {

enum ExitCode {
    EXIT_OK = 0,
    EXIT_USAGE = 1,           // bad command line
    EXIT_LIBRARY = 2,         // the library cannot be loaded or lacks an export
    EXIT_CONNECT = 3,         // connect failed: no adapter library, no image, probe refused
    EXIT_FIRMWARE_GATE = 4,   // the probe's firmware is older than 1.0.0.6
    EXIT_CALL_FAILED = 5,     // a remote call or lookup failed
    EXIT_CHANNEL_FAILED = 6,  // a data-channel send failed
    EXIT_FILE = 7,            // a file could not be read (input data, the log)
    EXIT_DEMO_FAILED = 8,     // a demo step failed
};

// The table printed by --help.
const char* exit_code_help();

}  // namespace qlx_console

#endif
