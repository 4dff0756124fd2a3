// The tests' OS services on POSIX: only POSIX calls; no test policy.
#include "support/test_os.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

namespace qlx_test {

// Wraps environment, module, descriptor and file-lock calls for the tests, keeping no state of its
// own. What redirect_stdout and hold_for_writing return is an open descriptor that the caller owns
// and must hand to restore_stdout or release_held.
void set_environment(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void set_temporary_directory(const std::string& path) { set_environment("TMPDIR", path.c_str()); }

void* open_module(const std::string& name) { return dlopen(name.c_str(), RTLD_NOW); }
void* module_symbol(void* module, const char* name) { return dlsym(module, name); }
void close_module(void* module) { dlclose(module); }

bool module_loaded(const std::string& file_name) {
    // RTLD_NOLOAD loads nothing, but a hit still takes a reference, which the dlclose below gives
    // back.
    void* h = dlopen(file_name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) return false;
    dlclose(h);
    return true;
}

int redirect_stdout(const std::string& path) {
    // Text still buffered belongs to the old target, so it must leave before descriptor 1 changes.
    std::fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // If the open fails, output stays where it was and saved is still valid to restore.
    if (fd >= 0) {
        dup2(fd, 1);
        close(fd);
    }
    return saved;
}

void restore_stdout(int saved) {
    std::fflush(stdout);
    if (saved < 0) return;
    dup2(saved, 1);
    close(saved);
}

const char* null_device() { return "/dev/null"; }

intptr_t hold_for_writing(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // LOCK_NB makes a file already locked elsewhere fail at once instead of blocking the test.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void release_held(intptr_t held) {
    if (held >= 0) close(static_cast<int>(held));
}

const char* text_line_end() { return "\n"; }
char path_separator() { return '/'; }
const char* adapter_suffix() { return "_io.so"; }

bool remove_after_exit(const std::string&, std::string& why) {
    why = "POSIX removes open files, so what is left is not held open";
    return false;
}

}  // namespace qlx_test
