// Where the library writes its diagnostic log, worked out the way the
// library does, for display: <temp dir>/.QZ/emulation/
// qlx770_varp.io.<stem>.<number>.log, stem and number from the service name.
#ifndef QLX_CONSOLE_LOG_PATH_H
#define QLX_CONSOLE_LOG_PATH_H

#include <cstdint>
#include <string>

namespace qlx_console {

// Stem before the first colon (the whole name without one), number read
// from the text after it like atoi (0 without digits).
void split_service_name(const std::string& service, std::string& stem, int32_t& number);

// Where the library puts the log and whether it can: <temp dir>.QZ, or
// .QZ-<uid> when another user owns .QZ (POSIX), then <sep>emulation.
struct LogDirectory {
    std::string path;          // without a trailing separator
    bool refused = false;      // the library would make no log there
    std::string refused_path;  // the entry it refuses
    std::string why;           // the reason
    bool moved = false;        // .QZ belongs to another user: .QZ-<uid> used
};
bool find_log_directory(LogDirectory& directory);

// The path of find_log_directory, refused or not. False when the
// temporary directory cannot be had.
bool log_directory(std::string& directory);
std::string log_file_name(const std::string& service);
bool log_file_path(const std::string& service, std::string& path);

}  // namespace qlx_console

#endif
