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

// <temp dir>.QZ<sep>emulation, without a trailing separator. False when the
// temporary directory cannot be had.
bool log_directory(std::string& directory);
std::string log_file_name(const std::string& service);
bool log_file_path(const std::string& service, std::string& path);

}  // namespace qlx_console

#endif
