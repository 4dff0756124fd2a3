// The tests' OS services on Windows: only Win32 and C runtime calls; no test
// policy.
#include "support/test_os.h"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

#include <cstdio>

#include "platform/win32/windows_api.h"

namespace qlx_test {

void set_environment(const char* name, const char* value) {
    // The C runtime keeps its own copy for getenv, and removes a variable
    // given an empty value; the OS block is set last so that an empty value
    // stays set there, where the library reads it.
    _putenv_s(name, value ? value : "");
    SetEnvironmentVariableA(name, value);
}

void set_temporary_directory(const std::string& path) {
    set_environment("TMP", path.c_str());
    set_environment("TEMP", path.c_str());
}

void* open_module(const std::string& name) { return LoadLibraryA(name.c_str()); }
void* module_symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
void close_module(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

bool module_loaded(const std::string& file_name) {
    return GetModuleHandleA(file_name.c_str()) != nullptr;
}

int redirect_stdout(const std::string& path) {
    std::fflush(stdout);
    int saved = _dup(1);
    int fd = _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    if (fd >= 0) {
        _dup2(fd, 1);
        _close(fd);
    }
    return saved;
}

void restore_stdout(int saved) {
    std::fflush(stdout);
    if (saved < 0) return;
    _dup2(saved, 1);
    _close(saved);
}

const char* null_device() { return "NUL"; }

intptr_t hold_for_writing(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

void release_held(intptr_t held) {
    if (held != -1) CloseHandle(reinterpret_cast<HANDLE>(held));
}

const char* text_line_end() { return "\r\n"; }
char path_separator() { return '\\'; }
const char* adapter_suffix() { return "_io.dll"; }

bool remove_after_exit(const std::string& path, std::string& why) {
    char program[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, program, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        why = "this program's own path cannot be had";
        return false;
    }
    std::string helper(program, length);
    size_t separator = helper.find_last_of("\\/");
    helper = (separator == std::string::npos ? std::string() : helper.substr(0, separator + 1)) +
             "qlx_remove_after_exit.exe";
    std::string command = "\"" + helper + "\" " + std::to_string(GetCurrentProcessId()) + " \"" +
                          path + "\"";
    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    // No handles inherited: the test's output pipes must close with it.
    if (!CreateProcessA(helper.c_str(), &command[0], nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process)) {
        why = "cannot start " + helper + ": error " + std::to_string(GetLastError());
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace qlx_test
