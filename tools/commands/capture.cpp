// capture: runs one of the tool's commands with the library's traffic
// capture on (BRQ_CAPTURE in the tool's own environment, read by the library
// at its first service opening).
#include <cstdio>
#include <string>

#include "capture_decode.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "platform/console_os.h"

namespace qlx_console {

const char kCaptureHelp[] =
    "usage: qlx_console capture --out FILE -- COMMAND [options]\n"
    "\n"
    "Runs COMMAND (any command that talks to the probe) with the library's\n"
    "traffic capture on: every message sent to and received from the probe,\n"
    "the client-connect handshake included, goes to the pcapng file FILE (made\n"
    "anew, readable by this user only). Open it in Wireshark with\n"
    "tools/wireshark/qlx_varp.lua in the plugins folder, or read it with\n"
    "'qlx_console decode FILE'. The exit code is COMMAND's.\n"
    "\n"
    "Examples:\n"
    "  qlx_console capture --out traffic.pcapng -- call echo 0 u32:5 --result u32\n"
    "  qlx_console capture --out session.pcapng -- demo --no-wire\n";

int run_capture(const Words& words) {
    std::string out;
    size_t at = 0;
    for (; at < words.size() && words[at] != "--"; ++at) {
        const std::string& word = words[at];
        if (word == "--out" && at + 1 < words.size()) {
            out = words[++at];
        } else if (word.compare(0, 6, "--out=") == 0) {
            out = word.substr(6);
        } else {
            return usage_error("capture", "unexpected '" + word + "' (the command follows --)");
        }
    }
    if (out.empty()) return usage_error("capture", "--out FILE is needed");
    if (at + 1 >= words.size()) return usage_error("capture", "give the command after --");
    const Command* chosen = nullptr;
    for (const Command* command = commands(); command->name != nullptr; ++command)
        if (words[at + 1] == command->name) chosen = command;
    if (chosen == nullptr || !chosen->needs_library || chosen->run == run_capture)
        return usage_error("capture",
                           "'" + words[at + 1] + "' is not a command that talks to the probe");
    Words rest(words.begin() + static_cast<long>(at) + 2, words.end());
    for (const std::string& word : rest) {
        if (word == "--help" || word == "-h") {
            print_command_help(*chosen);
            return EXIT_OK;
        }
    }
    if (!os::set_environment("BRQ_CAPTURE", out.c_str())) {
        printf("error: cannot set BRQ_CAPTURE in the tool's environment\n");
        return EXIT_USAGE;
    }
    int code = chosen->run(rest);
    fflush(stdout);
    CaptureFile file;
    std::string error;
    if (load_capture(out, file, error))
        printf("capture: %lu messages in %s\n", static_cast<unsigned long>(file.packets.size()),
               out.c_str());
    else
        printf("capture: nothing captured (%s)\n", error.c_str());
    return code;
}

}  // namespace qlx_console
