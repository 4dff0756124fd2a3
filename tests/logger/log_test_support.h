// Shared by the logger tests: a private temporary directory for the log
// (ctest runs tests side by side), the environment that configures the
// logger, and a whole-file comparison in which only time stamps may vary.
#ifndef QLX_TESTS_LOG_TEST_SUPPORT_H
#define QLX_TESTS_LOG_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#endif

namespace qlx_test {

// Set (an empty value stays set) or, with null, remove a variable where the
// library reads it: the process environment.
inline void set_variable(const char* name, const char* value) {
#if defined(_WIN32)
    SetEnvironmentVariableA(name, value);
#else
    if (value) setenv(name, value, 1);
    else unsetenv(name);
#endif
}

inline char separator() {
#if defined(_WIN32)
    return '\\';
#else
    return '/';
#endif
}

// Points every temporary-directory variable at a fresh directory and starts
// with the logger's own variables unset.
class LogDirectory {
public:
    LogDirectory() {
        std::string base = scratch_.path();
        set_variable("TMPDIR", base.c_str());
        set_variable("TMP", base.c_str());
        set_variable("TEMP", base.c_str());
        set_variable("BRQ_LOG_ENABLE", nullptr);
        set_variable("BRQ_LOG_MASK", nullptr);
    }
    std::string base() const { return scratch_.path(); }
    std::string qz() const { return base() + separator() + ".QZ"; }
    std::string emulation() const { return qz() + separator() + "emulation"; }
    std::string log(const std::string& file_name) const {
        return emulation() + separator() + file_name;
    }

private:
    ScratchDirectory scratch_;
};

const char* const kStamp = "@";

inline std::string regex_escaped(const std::string& text) {
    static const std::string special = "\\^$.|?*+()[]{}";
    std::string out;
    for (char c : text) {
        if (special.find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The whole file must be exactly these lines, each ended the platform's way;
// "@" in a line stands for one date-and-time stamp with its bar.
inline void expect_log_lines(const std::string& actual, const std::vector<std::string>& lines,
                             const std::string& line_end = kLineEnd) {
    std::string pattern;
    std::string shown;
    for (const std::string& line : lines) {
        std::string escaped = regex_escaped(line);
        size_t at = escaped.find(kStamp);
        if (at != std::string::npos)
            escaped.replace(at, 1, "[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\| ");
        pattern += escaped + regex_escaped(line_end);
        shown += line + "\n";
    }
    EXPECT_TRUE(std::regex_match(actual, std::regex(pattern)))
        << "expected lines:\n" << shown << "actual file:\n" << actual << "\nactual hex: "
        << hex_of(actual);
}

// The two lines that open every log file.
inline std::vector<std::string> opening_lines() {
    return {"M      QLX770v2 Logfile", "M     @"};
}

inline std::vector<std::string> plus(std::vector<std::string> lines,
                                     const std::vector<std::string>& more) {
    lines.insert(lines.end(), more.begin(), more.end());
    return lines;
}

}  // namespace qlx_test

#endif
