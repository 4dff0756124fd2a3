// The diagnostic log in tests: a private temporary directory for the log
// (ctest runs tests side by side), the environment that configures the
// logger, a whole-file comparison in which only time stamps may vary, and
// the log's text read back and searched.
#ifndef QLX_TESTS_SUPPORT_LOG_FILES_H
#define QLX_TESTS_SUPPORT_LOG_FILES_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "adapter/brq_logger.h"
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

// ------------------------------------------------- the library's log file

// Points the temporary directory at the test's own and sets the logger up
// with error and trace records (mask 3), before anything else logs.
inline void enable_log(const std::string& directory, const char* mask = "3") {
    set_environment("TMPDIR", directory.c_str());
    set_environment("TMP", directory.c_str());
    set_environment("TEMP", directory.c_str());
    set_environment("BRQ_LOG_MASK", mask);
    QZ_VRN::BRQ::GetLogger("rpcenvtest:1");
}

inline std::string log_text() {
    std::ifstream in(QZ_VRN::BRQ::log_file_path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The texts in order, each after the previous one.
inline ::testing::AssertionResult in_order(const std::string& text,
                                           const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        size_t found = text.find(p, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing (in order) \"" << p << "\" in:\n"
                                                 << text.substr(at);
        at = found + p.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qlx_test

#endif
