/*
 * Writes each log line with one fprintf, stamped with local time to the millisecond and with its
 * control bytes escaped, and flushes it at once.
 */
#include "server_log.h"

#include <chrono>
#include <cstdio>

#include "local_time.h"

namespace qlx_server {

std::string printable(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays as it is; a newline comes out as
        // the four characters \x0a.
        if (u >= 0x20 && u != 0x7f) {
            out += c;
            continue;
        }
        // Four characters and the null; u is unsigned, so %02x gives two digits.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02x", u);
        out += escape;
    }
    return out;
}

void log_line(const std::string& text) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    const std::tm tm = qlx_os::local_time(t);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    std::fprintf(stderr, "%s.%03ld qlx_probe_server: %s\n", stamp, ms, printable(text).c_str());
    std::fflush(stderr);
}

std::string clock_text(std::time_t t) {
    const std::tm tm = qlx_os::local_time(t);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &tm);
    return text;
}

}  // namespace qlx_server
