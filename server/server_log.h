// Progress lines on standard error, each with its date and time.
#ifndef QLX_SERVER_LOG_H
#define QLX_SERVER_LOG_H

#include <ctime>
#include <string>

namespace qlx_server {

// One line, with every control byte of text written as \xNN: texts from
// clients (a location, an adapter's error about it) cannot start lines of
// their own.
void log_line(const std::string& text);
std::string printable(const std::string& text);
// "HH:MM:SS" of a moment, local time.
std::string clock_text(std::time_t t);

}  // namespace qlx_server

#endif
