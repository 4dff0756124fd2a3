// Only Win32 calls; the token rules' policy is in the callers.
#include "secret_file.h"

#include "os_error.h"
#include "windows_api.h"

namespace qlx_os {

// Windows keeps who may read a file in its ACL, which the user's profile
// directories already restrict; the size is what is checked here.
bool read_secret_file(const std::string& path, std::string& content, std::string& why) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = os_text("cannot open " + path);
        return false;
    }
    // A pipe or a device would make the read wait for a writer.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        why = path + " is not a regular file";
        return false;
    }
    char buffer[4097];
    DWORD n = 0;
    const BOOL ok = ReadFile(h, buffer, sizeof buffer, &n, nullptr);
    CloseHandle(h);
    if (!ok) {
        why = os_text("cannot read " + path);
        return false;
    }
    if (n > 4096) {
        why = path + " is larger than 4096 bytes";
        return false;
    }
    content.assign(buffer, n);
    return true;
}

// The new file inherits the ACL of its directory, as read_secret_file
// expects of a token file.
bool write_secret_file(const std::string& path, const std::string& content, std::string& why) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = os_text("cannot create " + path);
        return false;
    }
    DWORD n = 0;
    bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
              n == content.size();
    if (!ok) why = os_text("cannot write " + path);
    CloseHandle(h);
    if (!ok) DeleteFileA(path.c_str());
    return ok;
}

}  // namespace qlx_os
