// Where the tool's lines go. Results go to standard output, so that a
// script (or `2>/dev/null`) gets them alone; errors, usage after a mistake,
// progress, remarks and the connect diagnosis go to standard error. The
// library prints its own lines itself, on the standard output of its C run
// time; the lines the tool catches and passes on (a connect's, a lookup's)
// go to library_line_stream().
#ifndef QLX_CONSOLE_OUTPUT_H
#define QLX_CONSOLE_OUTPUT_H

#include <cstdio>
#include <string>

namespace qlx_console {

enum class Verbosity { quiet, normal, verbose };
void set_verbosity(Verbosity verbosity);
Verbosity verbosity();

// The one place that decides where the library's passed-on lines go.
FILE* library_line_stream();

// "error: TEXT" on standard error; with --json the first one is also the
// report's "error" and every one is in its "messages".
void print_error(const std::string& text);
// A line of diagnosis or a warning: standard error, never hidden.
void print_message(const std::string& line);
// Progress and remarks: standard error, hidden by --quiet.
void print_note(const std::string& line);
// Only with --verbose: what the tool chose and why.
void print_detail(const std::string& line);

// "1 byte", "2 bytes": a count with its noun in the right number.
std::string count_of(unsigned long long count, const char* singular, const char* plural);

// Ends standard output's pending text before a line goes to standard error,
// so that both streams read in order when they share a pipe or a terminal.
void flush_results();

}  // namespace qlx_console

#endif
