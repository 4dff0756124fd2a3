// Only Win32 calls (kernel32, BCrypt) live here; no protocol policy.
#include "../../platform.h"

#include "windows_api.h"

#include <bcrypt.h>

#include <cstdio>
#include <vector>

namespace qlx_remote {

namespace {

// The default argument is evaluated at each call, so the call must come before another Win32
// function replaces the last error. FORMAT_MESSAGE_IGNORE_INSERTS is needed because no values are
// passed for placeholders in the system's text. Trailing line breaks are cut, and a code without
// text, say 12345, becomes "error 12345".
std::string os_text(const std::string& what, DWORD code = GetLastError()) {
    char text[256] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text, nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    if (s.empty()) s = "error " + std::to_string(code);
    return what + ": " + s;
}

}  // namespace

bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // An NTSTATUS of 0 or more is success, and each later step runs only if those before it
    // succeeded. The HMAC flag is what lets BCryptCreateHash take a key.
    NTSTATUS s = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (s >= 0)
        s = BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                             static_cast<ULONG>(key_size), 0);
    if (s >= 0) s = BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0);
    if (s >= 0) s = BCryptFinishHash(hash, out, 32, 0);
    // The hash goes before the provider it was created from. Either handle is still null if its
    // step failed or never ran.
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    if (s < 0) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(s));
        why = std::string("HMAC-SHA-256 failed in BCrypt, status ") + code;
        return false;
    }
    return true;
}

bool random_bytes(uint8_t* out, size_t size, std::string& why) {
    // The flag selects the system's generator, which is why the algorithm handle is null.
    const NTSTATUS s = BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (s < 0) {
        why = "no random bytes from BCrypt";
        return false;
    }
    return true;
}

// Windows keeps who may read a file in its ACL, which the user's profile
// directories already restrict; the size is what is checked here.
bool read_secret_file(const std::string& path, std::string& content, std::string& why) {
    // Other readers may share the file, but it cannot be opened for writing while this handle is
    // open.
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
    // One byte more than the limit shows an oversized file without asking for its size: a
    // 4096-byte file gives n = 4096 and passes, a larger one gives 4097 and is refused.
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
    // CREATE_NEW fails if the name exists, and share mode 0 keeps others from opening the file
    // until it is closed.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = os_text("cannot create " + path);
        return false;
    }
    DWORD n = 0;
    // The content goes out in one call; a short count is treated as a failure.
    bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
              n == content.size();
    if (!ok) why = os_text("cannot write " + path);
    // Must come before DeleteFileA, which would fail while this unshared handle is open.
    CloseHandle(h);
    if (!ok) DeleteFileA(path.c_str());
    return ok;
}

std::string environment_text(const char* name) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // For a value that does not fit, n is the size needed: 5000 characters give 5001, and the
    // variable is then treated as unset.
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string module_directory(const void* address) {
    HMODULE module = nullptr;
    // FROM_ADDRESS makes the call take the pointer as a place inside a module, not as a name.
    // UNCHANGED_REFCOUNT means there is no reference to release afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return "";
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    // A path cut to fit returns the full buffer size, so it is refused rather than used.
    if (n == 0 || n >= sizeof path) return "";
    std::string s(path, n);
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

char path_separator() { return '\\'; }
const char* adapter_suffix() { return "_io.dll"; }

void* load_library(const std::string& path, std::string& why) {
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) why = os_text("LoadLibrary " + path);
    return reinterpret_cast<void*>(m);
}

void* library_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void keep_module_loaded(const void* address) {
    HMODULE ignored = nullptr;
    // The pin holds until the process ends, however often FreeLibrary is called. A failure is
    // ignored.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCSTR>(address), &ignored);
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    // msvcrt's localtime keeps its result per thread.
    if (const std::tm* p = std::localtime(&t)) out = *p;
    return out;
}

namespace {

std::string temporary_base(std::string& why) {
    char base[MAX_PATH + 1];
    // The path ends in a backslash, so callers append names directly. A result above MAX_PATH is
    // the size needed, not a length written.
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        why = os_text("no temporary directory");
        return "";
    }
    return base;
}

bool process_running(unsigned long pid) {
    // Any other failure to open the process counts as not running.
    HANDLE p = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // Access denied: it runs, under another user.
    if (!p) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    // A process that has ended can still be opened while someone holds a handle to it, so the exit
    // code decides.
    const bool running = GetExitCodeProcess(p, &code) && code == STILL_ACTIVE;
    CloseHandle(p);
    return running;
}

// Only the plain files an upload leaves; a directory holding anything else
// stays.
bool remove_private_directory(const std::string& directory) {
    WIN32_FIND_DATAA found;
    HANDLE f = FindFirstFileA((directory + "\\*").c_str(), &found);
    bool ok = true;
    if (f != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = found.cFileName;
            if (name == "." || name == "..") continue;
            // Subdirectories and reparse points, such as links, are left in place. The loop still
            // deletes the other files, but the directory then stays.
            if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
                !DeleteFileA((directory + "\\" + name).c_str()))
                ok = false;
        } while (FindNextFileA(f, &found));
        // The open search handle would keep the directory from being removed.
        FindClose(f);
    }
    return ok && RemoveDirectoryA(directory.c_str());
}

}  // namespace

std::string private_directory_prefix() {
    return "qlx_probe_server." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) +
           ".";
}

// The temporary directory GetTempPath names lies in the user's own profile,
// so what is found there is this user's.
size_t remove_stale_private_directories(std::string& why) {
    const std::string base = temporary_base(why);
    if (base.empty()) return 0;
    WIN32_FIND_DATAA found;
    // The pattern only narrows the search; stale_private_directory_pid decides whether a name
    // fits. Finding no match also ends here, with 0 and why unchanged.
    HANDLE f = FindFirstFileA((base + "qlx_probe_server.*").c_str(), &found);
    if (f == INVALID_HANDLE_VALUE) return 0;
    size_t removed = 0;
    do {
        unsigned long pid = 0;
        // The running check also spares this process's own directories.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !stale_private_directory_pid(found.cFileName, pid) || process_running(pid))
            continue;
        const std::string path = base + found.cFileName;
        if (remove_private_directory(path)) {
            ++removed;
        } else if (why.empty()) {
            why = os_text("cannot remove " + path);
        }
    } while (FindNextFileA(f, &found));
    FindClose(f);
    return removed;
}

// CreateFileA reports failure with this value and not with null, so null cannot serve as the
// marker.
intptr_t PrivateFile::invalid_handle() { return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE); }

bool PrivateFile::create(const std::string& name, std::string& why) {
    remove();
    const std::string base = temporary_base(why);
    if (base.empty()) return false;
    uint8_t salt[8];
    if (!random_bytes(salt, sizeof salt, why)) return false;
    char suffix[17];
    // Each pass writes two digits and a terminator, which the next pass overwrites. The last one
    // starts at 14 and puts the terminator at 16, the end of the 17 characters.
    for (size_t i = 0; i < sizeof salt; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", salt[i]);
    const std::string directory = base + private_directory_prefix() + suffix;
    // Fails when the name exists: an existing directory is never reused.
    if (!CreateDirectoryA(directory.c_str(), nullptr)) {
        why = os_text("cannot make a private directory " + directory);
        return false;
    }
    // Set only once the directory has been made, so remove() never touches one that was already
    // there.
    directory_ = directory;
    path_ = directory_ + "\\" + private_file_name(name);
    // Share mode 0 keeps others from opening the file until close().
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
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
        // WriteFile takes a 32-bit count, so a large size goes out in parts of at most 1 MiB: 2.5
        // MiB takes two full parts and one of 0x80000 bytes.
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
    if (handle_ == invalid_handle()) return true;
    const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
    // Cleared even on failure, so the handle is not closed twice.
    handle_ = invalid_handle();
    if (!ok) why = os_text("cannot close " + path_);
    return ok != 0;
}

void PrivateFile::remove() {
    std::string ignored;
    // The file was opened without sharing, so it cannot be deleted until its handle is closed, and
    // the directory cannot go until the file has.
    close(ignored);
    if (!path_.empty()) DeleteFileA(path_.c_str());
    if (!directory_.empty()) RemoveDirectoryA(directory_.c_str());
    path_.clear();
    directory_.clear();
}

}  // namespace qlx_remote
