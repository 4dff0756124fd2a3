// Only Win32 and C run-time calls; no policy.
#include "environment.h"

#include <stdlib.h>

#include "windows_api.h"

namespace qlx_os {

bool environment_variable(const char* name, std::string& value) {
    value.clear();
    char buffer[4096];
    // An empty value answers 0 too, and leaves the last error as it was.
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (length == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (length < sizeof buffer) {
        value.assign(buffer, length);
        return true;
    }
    // Too long for the buffer: length is the size needed, end included.
    std::string big(length, '\0');
    const DWORD copied = GetEnvironmentVariableA(name, &big[0], length);
    if (copied == 0 || copied >= length) return false;
    big.resize(copied);
    value = big;
    return true;
}

bool set_environment(const char* name, const char* value) {
    // The C run time keeps its own copy of the environment for getenv.
    const std::string assignment = std::string(name) + "=" + value;
    const bool runtime = _putenv(assignment.c_str()) == 0;
    const bool process = SetEnvironmentVariableA(name, value) != 0;
    return runtime && process;
}

bool temp_directory(std::string& path) {
    char buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathA(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return false;
    path.assign(buffer, length);
    return true;
}

}  // namespace qlx_os
