#include "console_output.h"

#include "json_report.h"

namespace qlx_console {

namespace {

Verbosity chosen = Verbosity::normal;

void to_standard_error(const std::string& line) {
    flush_results();
    fputs(line.c_str(), stderr);
    fputc('\n', stderr);
    fflush(stderr);
    if (json_requested()) json_report()["messages"].push_back(line);
}

}  // namespace

void set_verbosity(Verbosity verbosity) { chosen = verbosity; }
Verbosity verbosity() { return chosen; }

// The library prints on standard output without a way to send its lines
// elsewhere; what the tool passes on keeps them together there.
FILE* library_line_stream() { return stdout; }

void print_error(const std::string& text) {
    if (json_requested()) {
        nlohmann::json& report = json_report();
        if (!report.contains("error")) report["error"] = text;
    }
    to_standard_error("error: " + text);
}

void print_message(const std::string& line) { to_standard_error(line); }

void print_note(const std::string& line) {
    if (chosen != Verbosity::quiet) to_standard_error(line);
}

void print_detail(const std::string& line) {
    if (chosen == Verbosity::verbose) to_standard_error(line);
}

std::string count_of(unsigned long long count, const char* singular, const char* plural) {
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void flush_results() { fflush(stdout); }

}  // namespace qlx_console
