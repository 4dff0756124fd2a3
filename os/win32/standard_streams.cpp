// Only Win32 and C run-time calls; no policy.
#include "standard_streams.h"

#include <io.h>

#include "environment.h"
#include "windows_api.h"

namespace qlx_os {

bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

namespace streams {

// tmpfile() puts its file in the root of the drive, which users may not
// write: the temporary directory instead, the file gone when closed.
std::FILE* temporary_file() {
    std::string directory;
    char name[MAX_PATH + 1];
    if (!temp_directory(directory) || !GetTempFileNameA(directory.c_str(), "qlx", 0, name))
        return std::tmpfile();
    std::FILE* file = std::fopen(name, "w+bD");
    if (!file) DeleteFileA(name);
    return file;
}

int duplicate(int descriptor) { return _dup(descriptor); }
bool redirect(int source, int target) { return _dup2(source, target) >= 0; }
void close(int descriptor) { _close(descriptor); }
int descriptor_of(std::FILE* file) { return _fileno(file); }

}  // namespace streams

}  // namespace qlx_os
