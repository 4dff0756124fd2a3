// log: the diagnostic log of the last session, printed or followed.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <deque>
#include <vector>

#include "console_output.h"
#include "command_line.h"
#include "commands/commands.h"
#include "exit_codes.h"
#include "json_report.h"
#include "log_path.h"
#include "log_status.h"
#include "session.h"
#include "time_text.h"

namespace qlx_console {

const char LOG_HELP[] =
    "usage: qlx_console log [--service NAME | --file PATH] [--tail N]\n"
    "                       [--follow [--for SECONDS]]\n"
    "\n"
    "Prints the library's diagnostic log. The log lives in the temporary directory\n"
    "($TMPDIR or /tmp on POSIX, %TEMP% on Windows) under .QZ/emulation, one file\n"
    "per service stem and number: qlx770_varp.io.<stem>.<number>.log. Without\n"
    "--service or --file the most recently written log there is shown: the last\n"
    "session's. --tail N prints only the last N lines; --follow keeps printing\n"
    "lines as they are written (until interrupted, or for SECONDS), with a new\n"
    "header when a new session empties the file and starts it anew.\n"
    "The library writes error lines by default; BRQ_LOG_MASK=3 adds trace lines.\n"
    "\n"
    "Examples:\n"
    "  qlx_console log\n"
    "  qlx_console log --service qlx770:0 --tail 20\n"
    "  qlx_console log --follow\n";

namespace {

namespace fs = std::filesystem;

// Picks the log with the latest write time. path is set only when a log is found, and each false
// return leaves a message in error for the caller to print.
bool newest_log(std::string& path, std::string& error) {
    LogDirectory place;
    if (!find_log_directory(place)) {
        error = "the temporary directory cannot be had";
        return false;
    }
    if (place.refused) {
        error = "no log: the library refuses the log directory " + place.refused_path + ": " +
                place.why + " (give the tool --tmpdir DIR, or set TMPDIR, to a directory of "
                "your own)";
        return false;
    }
    std::string directory = place.path;
    std::error_code failure;
    // The error_code form reports a missing or unreadable directory through failure instead of
    // throwing, and the same holds for the increment in the loop.
    fs::directory_iterator it(fs::path(directory), failure);
    if (failure) {
        error = "no log directory " + directory + " (no session has written a log yet)";
        return false;
    }
    bool found = false;
    fs::file_time_type newest;
    for (; it != fs::directory_iterator(); it.increment(failure)) {
        // If stepping through the directory fails, the scan ends and the best file found so far
        // still counts.
        if (failure) break;
        const fs::path& entry = it->path();
        std::string name = entry.filename().string();
        // The prefix is 15 characters long, its last dot included. extension() looks at the last
        // dot only, so qlx770_varp.io.a.0.log passes and qlx770_varp.io.a.0.log.bak does not.
        if (name.compare(0, 15, "qlx770_varp.io.") != 0 || entry.extension() != ".log") continue;
        std::error_code ignored;
        if (!it->is_regular_file(ignored)) continue;
        fs::file_time_type written = it->last_write_time(ignored);
        // A file can vanish between the listing and this query; it is then skipped and its time is
        // not used.
        if (ignored) continue;
        // found is tested first because newest holds no real file time until then, and a file time
        // can lie before the clock's epoch. With equal times the file listed first stays.
        if (!found || written > newest) {
            newest = written;
            path = entry.string();
            found = true;
        }
    }
    if (!found) error = "no log file in " + directory;
    return found;
}

// Prints from offset to the end; returns the new offset.
long print_from(const std::string& path, long offset) {
    // Binary mode makes the offset a count of raw bytes, which follow compares with the file's
    // size.
    FILE* file = fopen(path.c_str(), "rb");
    // An unchanged offset lets follow try again on its next pass without losing its place.
    if (file == nullptr) return offset;
    fseek(file, offset, SEEK_SET);
    char buffer[4096];
    size_t got;
    // Reads until the end of the file, so text added meanwhile is taken along. From offset 0, a
    // file of 5000 bytes gives pieces of 4096 and 904, and 5000 is returned.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
        fwrite(buffer, 1, got, stdout);
        offset += static_cast<long>(got);
    }
    fclose(file);
    // --follow shows each new piece as it comes.
    fflush(stdout);
    return offset;
}

void print_session_header(const FileState& state) {
    printf("=== the log of the session that started %s; %llu bytes\n",
           state.session_start.empty() ? "(no time stamp)"
                                       : iso_time_from_log_stamp(state.session_start).c_str(),
           static_cast<unsigned long long>(state.size));
}

// Each process that opens a service empties the file and then stamps it:
// a file that got shorter, or has another stamp, is a new session's, shown
// from its start under a header of its own once its stamp is there.
void follow(const std::string& path, long offset, std::string session, double seconds) {
    // A steady clock keeps the time limit right when the system time is changed.
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        FileState now = file_state(path);
        // While the file is missing, offset and session are kept and the next pass looks again.
        if (now.exists) {
            // With 300 bytes already printed, a size of 40 can only mean that the file was started
            // anew.
            bool emptied = static_cast<uintmax_t>(offset) > now.size;
            // Catches a new session whose file has already grown past the old offset, which the
            // size alone would not show. It is worked out before session is cleared below, so it
            // compares with the stamp shown last.
            bool restamped = !now.session_start.empty() && now.session_start != session;
            if (emptied) {
                offset = 0;
                session.clear();
            }
            if (restamped) {
                print_session_header(now);
                session = now.session_start;
                offset = 0;
            }
            // Holds back one case: the file shrank but bears the same stamp as before. session has
            // just been cleared and restamped is false, so nothing is printed now; on the next
            // pass the stamp differs from the empty session, and the text follows from 0 under a
            // header.
            if (!session.empty() || now.session_start.empty()) offset = print_from(path, offset);
        }
        // Zero seconds means no limit. The test stands after the printing, so even a very short
        // limit gets one look at the file.
        if (seconds > 0 && std::chrono::steady_clock::now() - start >=
                               std::chrono::duration<double>(seconds))
            break;
    }
}

}  // namespace

// Settles on one path, from --file, --service or the newest log, then prints a header and the
// whole text or its tail, and hands the reached offset to follow if asked.
int run_log(const Words& words) {
    ParsedArgs args;
    std::string error;
    if (!parse_args(words,
                    {{"--service", true}, {"--file", true}, {"--tail", true}, {"--follow", false},
                     {"--for", true}},
                    args, error))
        return usage_error("log", error);
    if (!args.positional.empty())
        return usage_error("log", "unexpected argument '" + args.positional[0] + "'");
    if (args.has("--service") && args.has("--file"))
        return usage_error("log", "give --service or --file, not both");
    if (args.has("--for") && !args.has("--follow"))
        return usage_error("log", "--for goes with --follow");
    // Zero stands for no --tail and selects the full print below; the range asked for starts at 1,
    // so a given option cannot be mistaken for it.
    uint64_t tail = 0;
    if (!option_number(args, "--tail", 1, 1000000, 0, tail, error)) return usage_error("log", error);
    double seconds = 0;
    if (!option_seconds(args, "--for", 0, 86400, seconds, error)) return usage_error("log", error);

    std::string path;
    if (args.has("--file")) {
        path = args.get("--file");
    } else if (args.has("--service")) {
        if (!log_file_path(args.get("--service"), path)) {
            print_error("the temporary directory cannot be had");
            return EXIT_FILE;
        }
    } else if (!newest_log(path, error)) {
        print_error(error);
        return EXIT_FILE;
    }
    // Checks the path whichever way it was chosen, before anything goes to standard output.
    if (!file_exists(path)) {
        print_error("cannot read log file " + path);
        return EXIT_FILE;
    }
    printf("=== %s\n", path.c_str());
    // Each process that opens a service empties the file and stamps it:
    // the stamp says whose session this is.
    FileState state = file_state(path);
    print_session_header(state);
    if (json_requested()) {
        json_report()["file"] = path;
        json_report()["session_start"] = iso_time_from_log_stamp(state.session_start);
    }
    long offset = 0;
    if (tail > 0) {
        // Read the whole file once and keep the last lines; logs are small.
        FILE* file = fopen(path.c_str(), "rb");
        // Holds the last tail lines, and one more only until the oldest is dropped. With --tail 2
        // and the lines a, b, c, adding c makes three and a goes.
        std::deque<std::string> lines;
        std::string line;
        int c;
        // c is an int so that a byte of 0xFF is not taken for EOF. If the file could not be
        // opened, the loop does not run and offset stays 0.
        while (file != nullptr && (c = fgetc(file)) != EOF) {
            // Counts the bytes of dropped lines as well, so that follow carries on after the whole
            // text read here and does not print skipped lines later.
            ++offset;
            line += static_cast<char>(c);
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
                if (lines.size() > tail) lines.pop_front();
            }
        }
        if (file != nullptr) fclose(file);
        // Text after the last newline counts as a line of its own, so it can push out the oldest
        // one.
        if (!line.empty()) {
            lines.push_back(line);
            if (lines.size() > tail) lines.pop_front();
        }
        for (const std::string& kept : lines) fputs(kept.c_str(), stdout);
    } else {
        offset = print_from(path, 0);
    }
    if (!args.has("--follow")) return EXIT_OK;
    // The stamp passed on was read before the text was printed, so a session that starts in
    // between shows up in follow as a changed stamp and gets its own header.
    follow(path, offset, state.session_start, seconds);
    return EXIT_OK;
}

}  // namespace qlx_console
