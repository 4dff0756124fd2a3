// Whether the diagnostic log says what the user thinks: the two variables
// read as the library reads them, the directory it would use, and whether
// this session wrote the file.
#ifndef QLX_CONSOLE_LOG_STATUS_H
#define QLX_CONSOLE_LOG_STATUS_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "log_file_state.h"

namespace qlx_console {

// BRQ_LOG_ENABLE and BRQ_LOG_MASK as the library converts them. A value
// it cannot convert makes the library's set-up fail: no log at all.
struct LogSettings {
    bool enabled = true;
    uint32_t mask = 1;
    bool usable = true;
    std::string refusal;  // which variable and why, when not usable
    std::string enable_text;
    std::string mask_text;
};
LogSettings read_log_settings();

// The library's text-to-value conversions for the two variables. False
// with the library's reason when the text is refused.
bool log_enable_value(const std::string& text, bool& value, std::string& why);
bool log_mask_value(const std::string& text, int32_t& value, std::string& why);

// The "log status" lines for the log file of service, given its state
// before this session's first connect.
std::vector<std::string> log_status_lines(const std::string& service, const FileState& before);

// The state of service's log file before this session's first connect,
// noted by connect_session.
void note_log_before_connect(const std::string& service);
const FileState& log_before_connect();

// "error lines", "error and trace lines", ... for a mask.
std::string mask_meaning(uint32_t mask);

}  // namespace qlx_console

#endif
