// Windows side of the console tool's OS layer: only Win32 and C runtime
// calls here, no policy.
#include "platform/console_os.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "windows_api.h"  // the programs' one wrapper, os/win32
// After the wrapper: the lean <windows.h> leaves the version API out.
#include <winver.h>

namespace qlx_console { namespace os {

namespace {

// "error N: the system's text", with the one code users meet most spelt
// out: a DLL built for another machine (a 64-bit build, a Linux library).
std::string system_error_text(DWORD code) {
    char number[32];
    snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    std::string text = number;
    char message[512];
    // No insert values are passed, so IGNORE_INSERTS is needed to leave a marker such as %1 in the
    // text as it stands. If the system has no text, length is 0 and just "error N" is returned.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, message, sizeof message, nullptr);
    // System messages end in a full stop and a line break; both are cut so the text can stand
    // inside a longer sentence.
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                          message[length - 1] == ' ' || message[length - 1] == '.'))
        --length;
    if (length > 0) text += ": " + std::string(message, length);
    if (code == ERROR_BAD_EXE_FORMAT)
        text += " (not a 32-bit Windows DLL: a 64-bit build or a library of another system)";
    return text;
}

}  // namespace

void* load_library(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    // The error number is fetched at once, before another call can replace it.
    if (module == nullptr) error = system_error_text(GetLastError());
    return reinterpret_cast<void*>(module);
}

void* find_symbol(void* module, const char* name) {
    if (module == nullptr) return nullptr;
    FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
    return reinterpret_cast<void*>(address);
}

void free_library(void* module) {
    if (module != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

// The library's own directory is not used here: the search starts from the running program's
// directory. The places are collected in search order, and the first that holds the file wins.
bool adapter_library_location(const std::string& file_name, const std::string&,
                              std::string& where) {
    std::vector<std::string> places;
    std::string program = executable_directory();
    if (!program.empty()) places.push_back(program);
    char buffer[MAX_PATH + 1];
    UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    // These calls return the length on success but the size needed when the buffer is too small,
    // so a result of MAX_PATH or more means the buffer holds no usable path and the place is left
    // out.
    if (length > 0 && length < MAX_PATH) places.push_back(std::string(buffer, length));
    length = GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) places.push_back(std::string(buffer, length));
    DWORD current = GetCurrentDirectoryA(MAX_PATH, buffer);
    if (current > 0 && current < MAX_PATH) places.push_back(std::string(buffer, current));
    std::string path_variable;
    if (environment_variable("PATH", path_variable)) {
        size_t start = 0;
        while (start <= path_variable.size()) {
            size_t end = path_variable.find(';', start);
            if (end == std::string::npos) end = path_variable.size();
            // Empty entries are skipped, unlike on POSIX: "C:\a;;C:\b" adds two places. After the
            // last entry start passes the end of the text, which ends the loop.
            if (end > start) places.push_back(path_variable.substr(start, end - start));
            start = end + 1;
        }
    }
    // A module of that name already in the process is the one taken.
    HMODULE loaded = GetModuleHandleA(file_name.c_str());
    if (loaded != nullptr) {
        DWORD got = GetModuleFileNameA(loaded, buffer, MAX_PATH);
        // A module path too long for the buffer would be cut short, so the search below answers
        // instead.
        if (got > 0 && got < MAX_PATH) {
            where.assign(buffer, got);
            return true;
        }
    }
    for (const std::string& place : places) {
        std::string candidate = place;
        // No place is empty, since each was added only with a length above zero, so back() has a
        // character to read. A drive root such as "C:\" already ends in its separator.
        if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
        candidate += file_name;
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            where = candidate;
            return true;
        }
    }
    where = file_name + " in " + (program.empty() ? std::string("this program's directory")
                                                   : program) +
            ", the system directories, the current directory or PATH";
    // Here where holds a description of the places and not a path, so callers may use it as a path
    // only after true.
    return false;
}

const char* adapter_search_text() {
    return "and Windows looks in this program's directory first, then the system "
           "directories, the current directory and PATH";
}

std::string executable_directory() {
    char buffer[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
    // GetModuleFileNameA cuts a long path and returns the buffer size it was given, so MAX_PATH
    // means an incomplete name.
    if (length == 0 || length >= MAX_PATH) return std::string();
    std::string name(buffer, length);
    size_t separator = name.find_last_of("\\/");
    if (separator == std::string::npos) return std::string();
    return name.substr(0, separator);
}

char path_separator() { return '\\'; }
const char* library_file_name() { return "qlx4xx_varp.dll"; }
const char* adapter_library_suffix() { return "_io.dll"; }

bool temp_directory(std::string& path) {
    char buffer[MAX_PATH + 1];
    DWORD length = GetTempPathA(MAX_PATH + 1, buffer);
    // A result above MAX_PATH is the size needed and not a length, and nothing usable was written.
    // On success the path already ends in a backslash, as callers expect.
    if (length == 0 || length > MAX_PATH) return false;
    path.assign(buffer, length);
    return true;
}

bool set_environment(const char* name, const char* value) {
    // The C runtime keeps its own copy of the environment for getenv; set
    // both so the library finds the value whichever way it reads.
    std::string assignment = std::string(name) + "=" + value;
    bool runtime = _putenv(assignment.c_str()) == 0;
    bool process = SetEnvironmentVariableA(name, value) != 0;
    // Both results are taken before they are combined, so a failure in the runtime's copy does not
    // keep the process's copy from being set.
    return runtime && process;
}

bool environment_variable(const char* name, std::string& value) {
    // Unlike the POSIX side, an unset variable leaves value empty.
    value.clear();
    char buffer[4096];
    // An empty value answers 0 too, and leaves the last error as it was.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // Zero alone can't tell an empty value from an unset one. With the last error cleared
    // beforehand, only ERROR_ENVVAR_NOT_FOUND means unset, and an empty value returns true.
    if (length == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    // On success the length leaves out the terminating null, so a value of 4095 characters just
    // fits. One of 4096 returns 4097 and takes the second call below.
    if (length < sizeof buffer) {
        value.assign(buffer, length);
        return true;
    }
    // Too long for the buffer: length is the size needed, end included.
    std::string big(length, '\0');
    DWORD copied = GetEnvironmentVariableA(name, &big[0], length);
    // The variable may have been removed or have grown since its size was asked, and then there is
    // no complete value to give.
    if (copied == 0 || copied >= length) return false;
    // Drops the place that was reserved for the terminating null.
    big.resize(copied);
    value = big;
    return true;
}

bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& error) {
    std::string base = parent;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    // The user's temporary directory is already private to the user; a
    // fresh name is enough to keep runs apart.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        // Process number and tick count keep runs apart, and the attempt number changes the name
        // even when the tick has not moved: prefix "run", process 1234 and tick 5678 give
        // "run1234.5678.0", then "run1234.5678.1".
        snprintf(name, sizeof name, "%s%lu.%lu.%u", prefix,
                 static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), attempt);
        std::string candidate = base + name;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path = candidate;
            return true;
        }
        DWORD code = GetLastError();
        // Only a name already taken is worth another try. Other errors, such as a missing parent,
        // would come back each time, so they end the loop with the system's reason.
        if (code != ERROR_ALREADY_EXISTS) {
            error = system_error_text(code);
            return false;
        }
    }
    error = "no unused name after 100 tries";
    return false;
}

namespace {

// tmpfile() puts its file in the root of the drive, which users may not
// write: the temporary directory instead, the file gone when closed.
FILE* temporary_file() {
    char directory[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof directory, directory);
    char name[MAX_PATH + 1];
    // With 0 as its number, GetTempFileNameA picks an unused name and also creates the file. If
    // the directory or the name cannot be had, tmpfile() is the fallback.
    if (length == 0 || length > MAX_PATH || !GetTempFileNameA(directory, "qlx", 0, name))
        return tmpfile();
    // "w+" allows reading back what was written, "b" turns off newline translation on this stream,
    // and "D" deletes the file when its last descriptor is closed.
    FILE* file = fopen(name, "w+bD");
    // The file already exists from GetTempFileNameA and no stream will delete it on closing, so it
    // is removed by hand.
    if (file == nullptr) DeleteFileA(name);
    return file;
}

}  // namespace

bool begin_stdout_capture(StdoutCapture& capture) {
    // Flushed before the switch, so earlier buffered text goes to the real output and not into the
    // capture.
    fflush(stdout);
    FILE* file = temporary_file();
    if (file == nullptr) return false;
    int saved = _dup(_fileno(stdout));
    // The file takes over stdout's descriptor while saved holds the old target. On failure both
    // are closed and capture keeps its defaults, which end_stdout_capture takes as nothing caught.
    if (saved < 0 || _dup2(_fileno(file), _fileno(stdout)) < 0) {
        if (saved >= 0) _close(saved);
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
    // Must come before the descriptor is restored, or the last buffered text would miss the file.
    fflush(stdout);
    _dup2(capture.saved, _fileno(stdout));
    // The duplicate has done its work once stdout is back, and leaving it open would lose one
    // descriptor per capture.
    _close(capture.saved);
    FILE* file = static_cast<FILE*>(capture.file);
    // The file's position is shared with the descriptor that wrote to it and stands at the end, so
    // reading starts only after going back.
    rewind(file);
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    fclose(file);
    capture = StdoutCapture();
    return text;
}

bool file_version(const std::string& path, std::string& version) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    // Zero covers both a file that cannot be read and one without a version resource. version is
    // written only after all checks have passed.
    if (size == 0) return false;
    std::string data(size, '\0');
    if (!GetFileVersionInfoA(path.c_str(), 0, size, &data[0])) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query for "\" gives the fixed block. fixed points into data and is not a copy, so data
    // must outlive its use below.
    if (!VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr || length < sizeof *fixed)
        return false;
    char text[64];
    snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
             static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
             static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
             static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
             static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    version = text;
    return true;
}

bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user) {
    // Stays false in every case on Windows, which agrees with the empty user_suffix: there is no
    // other directory name to turn to.
    owned_by_another_user = false;
    DWORD attributes = GetFileAttributesA(path.c_str());
    // Nothing at the path is no obstacle, so it is not a refusal; a plain file of that name is.
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // The library takes any directory there, as CreateDirectoryA does.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    why = "it is not a directory";
    return true;
}

std::string user_suffix() { return std::string(); }

// Windows will not remove a directory while a file in it is open, so a library holding its log
// open must be unloaded first.
bool open_files_block_removal() { return true; }

// _isatty promises just a nonzero value for a terminal, not 1, hence the comparison with 0.
bool stderr_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

}}  // namespace qlx_console::os
