// capture: runs one of the tool's commands with the library's traffic
// capture on (BRQ_CAPTURE in the tool's own environment, read by the library
// at its first service opening).
#include <cstdint>
#include <cstdio>
#include <string>

#include "capture_decode.h"
#include "console_output.h"
#include "json_report.h"
#include "commands/commands.h"
#include "exit_codes.h"

#include "environment.h"

namespace qlx_console {

const char CAPTURE_HELP[] =
    "usage: qlx_console capture --out FILE -- COMMAND [options]\n"
    "\n"
    "Runs COMMAND (any command that talks to the probe) with the library's\n"
    "traffic capture on: every message sent to and received from the probe,\n"
    "the client-connect handshake included, goes to the pcapng file FILE (made\n"
    "anew, readable by this user only). Open it in Wireshark with\n"
    "tools/wireshark/qlx_varp.lua in the plugins folder, or read it with\n"
    "'qlx_console decode FILE'. The exit code is COMMAND's, or 7 when nothing\n"
    "could be captured in FILE (it cannot be made or written, another process\n"
    "holds it, or no service was opened and it still holds an earlier run's).\n"
    "\n"
    "Examples:\n"
    "  qlx_console capture --out traffic.pcapng -- call echo 0 u32:5 --result u32\n"
    "  qlx_console capture --out session.pcapng -- demo --no-wire\n";

namespace {

// The time of the first packet the file at path holds now; false when it
// holds none or is no capture.
bool first_packet_time(const std::string& path, uint64_t& time_us) {
    CaptureFile file;
    std::string ignored;
    if (!load_capture(path, file, ignored) || file.packets.empty()) return false;
    time_us = file.packets.front().time_us;
    return true;
}

int nothing_captured(const std::string& out, const std::string& why) {
    print_error("nothing captured in " + out + ": " + why +
                " (the library's reason, if it had one, is in its lines above)");
    if (json_requested()) json_report()["capture"] = {{"file", out}, {"captured", false}};
    return EXIT_FILE;
}

}  // namespace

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
            return usage_error("capture", (word.compare(0, 1, "-") == 0 ? "unknown option '"
                                                                         : "unexpected '") +
                                              word + "' (the command follows --)");
        }
    }
    if (out.empty()) return usage_error("capture", "--out FILE is needed");
    if (at + 1 >= words.size()) return usage_error("capture", "give the command after --");
    const Command* chosen = nullptr;
    for (const Command* command = commands(); command->name != nullptr; ++command)
        if (words[at + 1] == command->name) chosen = command;
    if (chosen == nullptr || !chosen->talks_to_probe)
        return usage_error("capture",
                           "'" + words[at + 1] + "' is not a command that talks to the probe");
    Words rest(words.begin() + static_cast<long>(at) + 2, words.end());
    for (const std::string& word : rest) {
        if (word == "--help" || word == "-h") {
            print_command_help(*chosen);
            return EXIT_OK;
        }
    }
    if (!qlx_os::set_environment("BRQ_CAPTURE", out.c_str())) {
        print_error("cannot set BRQ_CAPTURE in the tool's environment");
        return EXIT_USAGE;
    }
    if (json_requested()) json_report()["command"] = chosen->name;
    uint64_t earlier_first = 0;
    const bool held_earlier = first_packet_time(out, earlier_first);
    int code = chosen->run(rest);
    flush_results();
    CaptureFile file;
    std::string error;
    // The capture was the point of the run: without it the run failed,
    // whatever the command answered.
    if (!load_capture(out, file, error)) return nothing_captured(out, error);
    // The library empties the file when it starts capturing: the same first
    // packet as before means it never wrote there (no service opened, or
    // another process holds the file), and what the file shows is not this
    // run's.
    if (held_earlier && !file.packets.empty() && file.packets.front().time_us == earlier_first)
        return nothing_captured(out, "it holds messages from before this run");
    print_note("capture: " + count_of(file.packets.size(), "message", "messages") + " in " + out);
    if (json_requested())
        json_report()["capture"] = {
            {"file", out}, {"captured", true}, {"messages", file.packets.size()}};
    return code;
}

}  // namespace qlx_console
