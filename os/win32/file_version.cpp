// Only Win32 calls; no policy.
#include "file_version.h"

#include <cstdio>

#include "windows_api.h"
// After the wrapper: the lean <windows.h> leaves the version API out.
#include <winver.h>

namespace qlx_os {

// Asks for the size of the version resource, loads it and formats the four numbers of its fixed
// part; version is set only on success.
bool file_version(const std::string& path, std::string& version) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return false;
    std::string data(size, '\0');
    if (!GetFileVersionInfoA(path.c_str(), 0, size, &data[0])) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The backslash names the root block. fixed points into data, which must therefore outlive its
    // use.
    if (!VerQueryValueA(&data[0], "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof *fixed)
        return false;
    char text[64];
    // Each half holds two 16-bit numbers: 0x00060001 and 0x1DB10000 give "6.1.7601.0".
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned long>(HIWORD(fixed->dwFileVersionLS)),
                  static_cast<unsigned long>(LOWORD(fixed->dwFileVersionLS)));
    version = text;
    return true;
}

}  // namespace qlx_os
