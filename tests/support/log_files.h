// Shared by the logger tests: a private temporary directory for the log
// (ctest runs tests side by side), the environment that configures the
// logger, and a whole-file comparison in which only time stamps may vary.
#ifndef QLX_TESTS_SUPPORT_LOG_FILES_H
#define QLX_TESTS_SUPPORT_LOG_FILES_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/scratch_directory.h"

#include "support/test_os.h"

namespace qlx_test {

// Set (an empty value stays set) or, with null, remove a variable where the
// library reads it: the process environment.
inline void set_variable(const char* name, const char* value) {
    set_environment(name, value);
}

inline char separator() { return path_separator(); }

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

// A date-and-time stamp with its bar: "MM/DD/YY HH:MM:SS:mmm | ".
inline bool is_stamp(const std::string& text) {
    static const std::regex stamp("[0-9]{2}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{3} \\| ");
    return std::regex_match(text, stamp);
}
const size_t kStampLength = 24;

// One line against its expectation, "@" standing for the stamp.
inline bool line_matches(const std::string& actual, const std::string& expected) {
    size_t at = expected.find(kStamp);
    if (at == std::string::npos) return actual == expected;
    return actual.size() == expected.size() - 1 + kStampLength &&
           actual.compare(0, at, expected, 0, at) == 0 &&
           is_stamp(actual.substr(at, kStampLength)) &&
           actual.compare(at + kStampLength, std::string::npos, expected, at + 1) == 0;
}

// The whole file must be exactly these lines, each ended the platform's way
// (so a file read in binary shows CR LF on Windows); "@" in a line stands
// for one date-and-time stamp with its bar.
inline void expect_log_lines(const std::string& actual, const std::vector<std::string>& lines,
                             const std::string& line_end = kLineEnd) {
    std::vector<std::string> found;
    size_t start = 0;
    bool well_ended = true;
    while (start < actual.size()) {
        size_t end = actual.find(line_end, start);
        if (end == std::string::npos) {
            found.push_back(actual.substr(start));
            well_ended = false;
            break;
        }
        found.push_back(actual.substr(start, end - start));
        start = end + line_end.size();
    }
    bool same = well_ended && found.size() == lines.size();
    for (size_t i = 0; same && i < lines.size(); ++i) same = line_matches(found[i], lines[i]);
    if (same) return;
    std::string shown;
    for (const std::string& line : lines) shown += line + "\n";
    ADD_FAILURE() << "expected lines (@ = stamp):\n" << shown << "actual file:\n" << actual
                  << "\nactual hex: " << hex_of(actual);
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
