/*
 * Takes a snapshot of a log file with file_state and compares two of them with written_since. A
 * caller takes one before the session and one after it.
 */
#include "log_file_state.h"

#include <cstdio>
#include <system_error>

namespace qlx_console {

namespace fs = std::filesystem;

// exists becomes true after both size and time were read, so a file that vanishes midway counts as
// absent.
FileState file_state(const std::string& path) {
    FileState state;
    std::error_code failure;
    if (!fs::is_regular_file(path, failure)) return state;
    state.size = fs::file_size(path, failure);
    if (failure) return state;
    state.written = fs::last_write_time(path, failure);
    state.exists = !failure;
    if (state.exists) state.session_start = log_session_start(path);
    return state;
}

// A file that is gone afterwards was not written; one that is new was. Otherwise a single
// difference is enough.
bool written_since(const FileState& before, const FileState& after) {
    if (!after.exists) return false;
    if (!before.exists) return true;
    return after.session_start != before.session_start || after.written != before.written ||
           after.size != before.size;
}

// The text up to the bar loses its leading type letter and blanks, then its trailing ones, leaving
// "12/24/26 13:31:20:576". Binary mode keeps a '\r', hence its place in the trimming.
std::string log_session_start(const std::string& path) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return std::string();
    char line[256];
    std::string second;
    if (fgets(line, sizeof line, file) != nullptr && fgets(line, sizeof line, file) != nullptr) {
        second = line;
        // "M     12/24/26 13:31:20:576 | ": the stamp between the type and the bar.
        size_t bar = second.find('|');
        if (bar != std::string::npos) second.erase(bar);
        size_t start = second.find_first_not_of("ME \t");
        second = start == std::string::npos ? std::string() : second.substr(start);
        while (!second.empty() && (second.back() == ' ' || second.back() == '\n' ||
                                   second.back() == '\r'))
            second.pop_back();
    }
    fclose(file);
    return second;
}

}  // namespace qlx_console
