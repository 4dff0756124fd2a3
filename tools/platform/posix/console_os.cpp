// POSIX side of the console tool's OS layer: only POSIX and Linux calls
// here, no policy.
#include "platform/console_os.h"

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace qlx_console { namespace os {

void* load_library(const std::string& path, std::string& error) {
    // RTLD_NOW resolves every function at load time, so a missing symbol fails here with the
    // loader's text and not at some later call. RTLD_LOCAL keeps the library's symbols from
    // serving libraries loaded after it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
    }
    return module;
}

void* find_symbol(void* module, const char* name) {
    // A null handle means the default search scope to dlsym on Linux, which could find a symbol of
    // that name in an unrelated library.
    if (module == nullptr) return nullptr;
    return dlsym(module, name);
}

void free_library(void* module) {
    if (module != nullptr) dlclose(module);
}

// The loader's order for a bare name dlopen'ed by the library: the
// directories of LD_LIBRARY_PATH (an empty entry is the current directory),
// then the library's run path, its own directory.
bool adapter_library_location(const std::string& file_name, const std::string& library_directory,
                              std::string& where) {
    const char* search = getenv("LD_LIBRARY_PATH");
    std::string directories = search != nullptr ? search : "";
    size_t start = 0;
    while (search != nullptr && start <= directories.size()) {
        // Each turn takes the text up to the next colon: "/a::/b" tries /a, the current directory,
        // then /b. A trailing colon leaves one more empty entry, which the <= in the loop
        // condition lets through.
        size_t colon = directories.find(':', start);
        std::string directory = directories.substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + file_name;
        if (access(candidate.c_str(), F_OK) == 0) {
            where = candidate;
            return true;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    where = library_directory + "/" + file_name;
    // where is filled before the test, so on failure a message can name the last place tried.
    return access(where.c_str(), F_OK) == 0;
}

const char* adapter_search_text() {
    return "and the loader takes the first in the directories of LD_LIBRARY_PATH, then the "
           "one beside the library (its run path)";
}

std::string executable_directory() {
    char buffer[PATH_MAX + 1];
    ssize_t length = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0) return std::string();
    // readlink writes no terminating null, so the string is built from the length it returned.
    std::string name(buffer, static_cast<size_t>(length));
    size_t slash = name.rfind('/');
    if (slash == std::string::npos) return std::string();
    // A program directly under the root gives "/", because an empty result is kept for failure.
    return slash == 0 ? std::string("/") : name.substr(0, slash);
}

char path_separator() { return '/'; }
const char* library_file_name() { return "libqlx4xx_varp.so"; }
const char* adapter_library_suffix() { return "_io.so"; }

bool temp_directory(std::string& path) {
    const char* tmpdir = getenv("TMPDIR");
    // An empty TMPDIR counts as unset. The path is therefore never empty when back() is called
    // below.
    path = (tmpdir != nullptr && tmpdir[0] != '\0') ? tmpdir : "/tmp";
    if (path.back() != '/') path += '/';
    return true;
}

bool set_environment(const char* name, const char* value) {
    // The 1 replaces a value already set.
    return setenv(name, value, 1) == 0;
}

bool environment_variable(const char* name, std::string& value) {
    const char* text = getenv(name);
    // When the variable is unset, value keeps what the caller had in it.
    if (text == nullptr) return false;
    value = text;
    return true;
}

bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& error) {
    std::string pattern = parent;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    // mkdtemp overwrites the six X in place with the name it chose, so it needs a writable string,
    // which then holds the finished path.
    std::string buffer = pattern;
    // mkdtemp makes the directory 0700 under a name nobody could have
    // prepared, so the log beneath it cannot be redirected.
    if (mkdtemp(&buffer[0]) == nullptr) {
        error = strerror(errno);
        return false;
    }
    path = buffer;
    return true;
}

bool begin_stdout_capture(StdoutCapture& capture) {
    // Text still buffered from before the capture must reach the real output first, or it would
    // end up in the file.
    fflush(stdout);
    FILE* file = tmpfile();
    if (file == nullptr) return false;
    int saved = dup(STDOUT_FILENO);
    // saved keeps the real output reachable while descriptor 1 points at the file. If either step
    // fails, what was opened is closed again and capture stays untouched, so a later
    // end_stdout_capture returns empty text.
    if (saved < 0 || dup2(fileno(file), STDOUT_FILENO) < 0) {
        if (saved >= 0) close(saved);
        fclose(file);
        return false;
    }
    capture.saved = saved;
    capture.file = file;
    return true;
}

std::string end_stdout_capture(StdoutCapture& capture) {
    std::string text;
    if (capture.file == nullptr) return text;
    // Flushed while descriptor 1 still points at the file; after the dup2 the buffered tail would
    // go to the real output instead.
    fflush(stdout);
    dup2(capture.saved, STDOUT_FILENO);
    close(capture.saved);
    FILE* file = static_cast<FILE*>(capture.file);
    // Descriptor 1 was a duplicate of this file's own and shared its position, which now stands
    // after the last byte written.
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    // Resetting makes a second call return empty text and not close the same file twice.
    capture = StdoutCapture();
    return text;
}

// Shared objects carry no version resource.
bool file_version(const std::string&, std::string&) { return false; }

bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user) {
    owned_by_another_user = false;
    struct stat status;
    // lstat judges a link itself and not its target. A path that cannot be examined counts as not
    // refused.
    if (lstat(path.c_str(), &status) != 0) return false;
    if (S_ISLNK(status.st_mode)) why = "it is a symbolic link";
    else if (!S_ISDIR(status.st_mode)) why = "it is not a directory";
    else if (status.st_uid != geteuid()) {
        // Ownership is tested before the mode, so another user's directory is reported as such
        // even if it is also group-writable. For the user's own directory, 0755 passes and 0775 is
        // refused.
        why = "it is owned by another user (uid " +
              std::to_string(static_cast<unsigned long>(status.st_uid)) + ")";
        owned_by_another_user = true;
    } else if (status.st_mode & (S_IWGRP | S_IWOTH)) why = "it is writable by group or others";
    else return false;
    return true;
}

// Uses the same effective uid that directory_refused compares with; uid 1000 gives "-1000".
std::string user_suffix() { return "-" + std::to_string(static_cast<unsigned long>(geteuid())); }

// POSIX removes the name of an open file at once, so its directory can go while a library still
// holds the file.
bool open_files_block_removal() { return false; }

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

}}  // namespace qlx_console::os
