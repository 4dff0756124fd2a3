// Only Win32 calls; no policy.
#include "file_system.h"

#include "windows_api.h"

namespace qlx_os {

bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user) {
    owned_by_another_user = false;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // The library takes any directory there, as CreateDirectoryA does.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    why = "it is not a directory";
    return true;
}

std::string user_suffix() { return std::string(); }

bool open_files_block_removal() { return true; }

}  // namespace qlx_os
