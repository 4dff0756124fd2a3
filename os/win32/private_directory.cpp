// Only Win32 calls; no policy.
#include "private_directory.h"

#include <cstdio>

#include "os_error.h"
#include "windows_api.h"

namespace qlx_os {

bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& why) {
    std::string base = parent;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    // The user's temporary directory is already private to the user; a
    // fresh name is enough to keep runs apart, and CreateDirectoryA never
    // takes one that exists.
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "%lu.%lu.%u",
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(GetTickCount()), attempt);
        const std::string candidate = base + prefix + name;
        if (CreateDirectoryA(candidate.c_str(), nullptr)) {
            path = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS) {
            why = os_reason();
            return false;
        }
    }
    why = "no unused name after 100 tries";
    return false;
}

}  // namespace qlx_os
