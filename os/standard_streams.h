// The C run time's standard streams, which a library loaded into the
// process shares with the program. Catching them is portable
// (standard_streams.cpp); the descriptor calls are per OS.
#ifndef QLX_OS_STANDARD_STREAMS_H
#define QLX_OS_STANDARD_STREAMS_H

#include <cstdio>
#include <string>

namespace qlx_os {

// Catches what is written to standard output (descriptor 1) between begin
// and end, in a temporary file. begin flushes stdout first; false (nothing
// caught, output goes on as before) when the descriptor cannot be
// redirected.
struct StdoutCapture {
    int saved = -1;
    std::FILE* file = nullptr;
};
bool begin_stdout_capture(StdoutCapture& capture);
// Restores standard output and gives what was written meanwhile.
std::string end_stdout_capture(StdoutCapture& capture);

// Whether standard error is a terminal (progress lines redraw only there).
bool stderr_is_terminal();

// The per-OS calls the portable half is built on.
namespace streams {
// A new temporary file, read and write, gone when closed; null on failure.
std::FILE* temporary_file();
// dup / _dup: a new descriptor for the same file; negative on failure.
int duplicate(int descriptor);
// dup2 / _dup2: makes target refer to source's file.
bool redirect(int source, int target);
void close(int descriptor);
int descriptor_of(std::FILE* file);
}  // namespace streams

}  // namespace qlx_os

#endif
