// Only Win32 calls; no policy.
#include "environment.h"

#include "windows_api.h"

namespace qlx_os {

bool environment_variable(const char* name, std::string& value) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return false;
    value.assign(buffer, n);
    return true;
}

}  // namespace qlx_os
