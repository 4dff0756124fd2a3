// The one form the tool shows times in: ISO 8601, local time with its zone
// offset ("2026-12-25T19:23:02.123456+01:00"). The library's log keeps its
// own stamp, which is part of its interface; the tool converts it when it
// quotes it.
#ifndef QLX_CONSOLE_TIME_TEXT_H
#define QLX_CONSOLE_TIME_TEXT_H

#include <cstdint>
#include <string>

namespace qlx_console {

// A moment in microseconds since 1970 (UTC), to fraction_digits (0, 3 or 6)
// decimals of a second.
std::string iso_time(int64_t microseconds_since_epoch, int fraction_digits);

// The wall clock now, in microseconds since 1970 (UTC).
int64_t now_microseconds();

// The library's log stamp "MM/DD/YY HH:MM:SS:mmm" (local time) in ISO 8601;
// the text unchanged when it is not such a stamp.
std::string iso_time_from_log_stamp(const std::string& stamp);

}  // namespace qlx_console

#endif
