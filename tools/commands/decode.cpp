// decode: a capture file written by the library (BRQ_CAPTURE), as text.
#include <cstdio>
#include <string>

#include "console_output.h"
#include "capture_decode.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"

namespace qlx_console {

// The exit code named in this text is the EXIT_FILE that run_decode returns when load_capture
// refuses the file.
const char DECODE_HELP[] =
    "usage: qlx_console decode FILE [--raw]\n"
    "\n"
    "Prints every message of a capture file, one entry per message: its number,\n"
    "time and service, then the message field by field as the demo's wire view\n"
    "shows it (client id, call and reply headers, channel messages, XDR words).\n"
    "--raw adds each message's bytes in hex. The file is a pcapng file the\n"
    "library wrote with BRQ_CAPTURE=FILE set (see 'qlx_console capture').\n"
    "A file that is not such a file, or is cut short, is refused with the offset\n"
    "of the block at fault (exit code 7).\n"
    "\n"
    "Examples:\n"
    "  qlx_console decode traffic.pcapng\n"
    "  qlx_console decode traffic.pcapng --raw\n";

// Works from the file alone, with no connection to a probe. The whole file is loaded before
// anything is printed, so a damaged one gives an error and not half a listing.
int run_decode(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words, {{"--raw", false}}, args, error)) return usage_error("decode", error);
    // No file and several files are refused alike, so positional[0] can be used from here on.
    if (args.positional.size() != 1) return usage_error("decode", "give one capture file");
    CaptureFile file;
    if (!load_capture(args.positional[0], file, error)) {
        print_error(error);
        return EXIT_FILE;
    }
    printf("%s: %s, %s\n", args.positional[0].c_str(),
           count_of(file.packets.size(), "message", "messages").c_str(),
           count_of(file.interfaces.size(), "service", "services").c_str());
    // The JSON report gets the file's name and the two counts; the decoded messages go only to the
    // printed output.
    if (json_requested()) {
        json_report()["file"] = args.positional[0];
        json_report()["packets"] = file.packets.size();
        json_report()["services"] = file.interfaces.size();
    }
    // The raw flag is passed on, so the hex bytes come from decode_capture among its own lines.
    for (const std::string& line : decode_capture(file, args.has("--raw")))
        printf("%s\n", line.c_str());
    return EXIT_OK;
}

}  // namespace qlx_console
