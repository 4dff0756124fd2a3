// Windows side of the console tool's OS layer: only Win32 and C runtime
// calls here, no policy.
#include "platform/console_os.h"

#include <io.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "platform/win32/windows_api.h"

namespace qlx_console { namespace os {

void* load_library(const std::string& path, std::string& error) {
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        char text[32];
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(GetLastError()));
        error = text;
    }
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

std::string executable_directory() {
    char buffer[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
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
    return runtime && process;
}

bool get_environment(const char* name, std::string& value) {
    char buffer[4096];
    DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (length == 0 || length >= sizeof buffer) {
        if (length == 0 && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
            value.clear();
            return true;
        }
        return false;
    }
    value.assign(buffer, length);
    return true;
}

bool make_private_directory(const std::string& parent, const char* prefix, std::string& path) {
    std::string base = parent;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    // The user's temporary directory is already private to the user; a
    // fresh name is enough to keep runs apart.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        snprintf(name, sizeof name, "%s%lu.%lu.%u", prefix,
                 static_cast<unsigned long>(GetCurrentProcessId()),
                 static_cast<unsigned long>(GetTickCount()), attempt);
        std::string candidate = base + name;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return false;
}

bool stdout_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

}}  // namespace qlx_console::os
