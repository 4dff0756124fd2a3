// A log file's identity, to tell whether this session wrote it: the session
// line the library stamps at the file's top, its size and its time.
#ifndef QLX_CONSOLE_LOG_FILE_STATE_H
#define QLX_CONSOLE_LOG_FILE_STATE_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace qlx_console {

struct FileState {
    bool exists = false;
    uintmax_t size = 0;
    std::filesystem::file_time_type written;
    std::string session_start;  // the stamp of the second line; empty when none
};
FileState file_state(const std::string& path);

// Whether the file was written (emptied and stamped anew) between the two
// looks. The file's time alone cannot say: Wine's, and coarse file systems',
// are the same for two sessions a moment apart, and the size is the same
// for the same lines; the session line the library writes, in
// milliseconds, differs.
bool written_since(const FileState& before, const FileState& after);

// The time stamp of a log file's second line (its session's start); empty
// when it has none.
std::string log_session_start(const std::string& path);

}  // namespace qlx_console

#endif
