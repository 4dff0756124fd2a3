// Only Win32 calls; the names and what counts as stale are in
// private_file.cpp.
#include "private_file.h"

#include <cstdio>

#include "crypto.h"
#include "environment.h"
#include "os_error.h"
#include "windows_api.h"

namespace qlx_os {

namespace {

// An empty result means failure, with the reason in why; both callers test for that.
std::string temporary_base(std::string& why) {
    std::string base;
    if (!temp_directory(base)) why = os_text("no temporary directory");
    return base;
}

}  // namespace

std::string private_directory_prefix() {
    // Process 1234 gives "qlx_probe_server.1234.", from which stale_private_directory_pid reads
    // 1234 back.
    return PRIVATE_DIRECTORY_STEM + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + ".";
}

namespace private_files {

bool process_running(unsigned long pid) {
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied: it runs, under another user.
    if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A process that has ended can still be opened while somebody holds a handle to it, so the
    // exit code decides.
    const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
    CloseHandle(p);
    return running;
}

bool remove_private_directory(const std::string& directory) {
    WIN32_FIND_DATAA found;
    HANDLE f = FindFirstFileA((directory + "\\*").c_str(), &found);
    bool ok = true;
    if (f != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            // In a do-while loop, continue goes to the condition, so FindNextFileA still moves on.
            if (name == "." || name == "..") continue;
            // Subdirectories and links are neither entered nor deleted. One such entry makes the
            // result false, but the plain files after it are still deleted.
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
                !DeleteFileA((directory + "\\" + name).c_str()))
                ok = false;
        } while (FindNextFileA(f, &found));
        // An open search handle would keep the directory from being removed.
        FindClose(f);
    }
    return ok && RemoveDirectoryA(directory.c_str());
}

// The temporary directory GetTempPath names lies in the user's own profile,
// so what is found there is this user's.
bool own_server_directories(std::string& base, std::vector<std::string>& names, std::string& why) {
    base = temporary_base(why);
    if (base.empty()) return false;
    WIN32_FIND_DATAA found;
    HANDLE f = FindFirstFileA((base + PRIVATE_DIRECTORY_STEM + "*").c_str(), &found);
    // A search that matches nothing ends here, and that is no failure: names just gets no entries.
    if (f == INVALID_HANDLE_VALUE) return true;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            names.push_back(found.cFileName);
    } while (FindNextFileA(f, &found));
    FindClose(f);
    return true;
}

}  // namespace private_files

intptr_t PrivateFile::invalid_handle() { return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE); }

bool PrivateFile::create(const std::string& name, std::string& why) {
    // An object holds one file at most; an earlier one is deleted before the new one is made.
    remove();
    const std::string base = temporary_base(why);
    if (base.empty()) return false;
    uint8_t salt[8];
    if (!random_bytes(salt, sizeof salt, why)) return false;
    char suffix[17];
    // Each byte becomes two hex digits, so 0x0a gives "0a". The end mark of each is overwritten by
    // the next, and 16 digits and the last mark fill suffix.
    for (size_t i = 0; i < sizeof salt; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", salt[i]);
    const std::string directory = base + private_directory_prefix() + suffix;
    // Fails when the name exists: an existing directory is never reused.
    if (!CreateDirectoryA(directory.c_str(), nullptr)) {
        why = os_text("cannot make a private directory " + directory);
        return false;
    }
    // Set before the file is made, so that remove() can take the directory away if CreateFileA
    // fails.
    directory_ = directory;
    path_ = directory_ + "\\" + private_file_name(name);
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // The reason is built before remove(), which clears path_ and may change the last error.
        why = os_text("cannot create " + path_);
        remove();
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    return true;
}

bool PrivateFile::write(const uint8_t* data, size_t size, std::string& why) {
    while (size) {
        DWORD n = 0;
        // WriteFile takes a 32-bit count, so the data goes in parts of at most 0x100000 bytes:
        // 0x280000 bytes go as two full parts and one of 0x80000, if each is written whole.
        const DWORD part = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
        if (!WriteFile(reinterpret_cast<HANDLE>(handle_), data, part, &n, nullptr) || n == 0) {
            why = os_text("cannot write " + path_);
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool PrivateFile::close(std::string& why) {
    // Closing again is a success that does nothing, which lets remove() call this in any state.
    if (handle_ == invalid_handle()) return true;
    const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = invalid_handle();
    if (!ok) why = os_text("cannot close " + path_);
    return ok != 0;
}

void PrivateFile::remove() {
    std::string ignored;
    // The order matters: the file was opened without sharing, so it cannot be deleted while the
    // handle is open, and RemoveDirectoryA takes only an empty directory. With both names cleared,
    // a second call, such as the destructor's, does nothing.
    close(ignored);
    if (!path_.empty()) DeleteFileA(path_.c_str());
    if (!directory_.empty()) RemoveDirectoryA(directory_.c_str());
    path_.clear();
    directory_.clear();
}

}  // namespace qlx_os
