// The tool's exit codes, one list: the enum, the short name a --json report
// gives as its "error", and the text every command's --help prints are all
// made from it, and a test checks the README's table against it.
#ifndef QLX_CONSOLE_EXIT_CODES_H
#define QLX_CONSOLE_EXIT_CODES_H

// X(name, code, short name, --help text). A "\n" in the help text is where
// --help breaks the line; the README's table has the text on one line.
#define QLX_CONSOLE_EXIT_CODES(X)                                                               \
    X(EXIT_OK, 0, "success", "success")                                                         \
    X(EXIT_USAGE, 1, "bad command line",                                                        \
      "bad command line (unknown command or option, bad value)")                                \
    X(EXIT_LIBRARY, 2, "the library cannot be loaded",                                          \
      "the library cannot be loaded, or lacks an export")                                       \
    X(EXIT_CONNECT, 3, "connect failed",                                                        \
      "connect failed (adapter library missing, no firmware image, probe\n"                     \
      "not opened or without the scan interface)")                                              \
    X(EXIT_FIRMWARE_GATE, 4, "firmware gate failed",                                            \
      "firmware gate failed: the probe's firmware is older than 1.0.0.6")                       \
    X(EXIT_CALL_FAILED, 5, "a remote call or interface lookup failed",                          \
      "a remote call or interface lookup failed")                                               \
    X(EXIT_CHANNEL_FAILED, 6, "a data-channel send failed", "a data-channel send failed")       \
    X(EXIT_FILE, 7, "a file could not be read or written",                                      \
      "a file could not be read or written or a directory made (input\n"                        \
      "data, the log, a capture, --tmpdir, the demo's temporary directory)")                    \
    X(EXIT_DEMO_FAILED, 8, "a demo step failed", "a demo step failed")

namespace qlx_console {

enum ExitCode {
#define QLX_CONSOLE_EXIT_CODE(name, code, short_name, help) name = code,
    QLX_CONSOLE_EXIT_CODES(QLX_CONSOLE_EXIT_CODE)
#undef QLX_CONSOLE_EXIT_CODE
};

// The table printed by --help.
const char* exit_code_help();

}  // namespace qlx_console

#endif
