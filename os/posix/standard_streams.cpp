// Only POSIX calls; no policy.
#include "standard_streams.h"

#include <unistd.h>

namespace qlx_os {

// isatty answers 0 for an error too, so a closed descriptor counts as no terminal.
bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

namespace streams {

std::FILE* temporary_file() { return std::tmpfile(); }
int duplicate(int descriptor) { return dup(descriptor); }
// dup2 closes what target referred to, so a caller wanting it back duplicates it first.
bool redirect(int source, int target) { return dup2(source, target) >= 0; }
void close(int descriptor) { ::close(descriptor); }
int descriptor_of(std::FILE* file) { return fileno(file); }

}  // namespace streams

}  // namespace qlx_os
