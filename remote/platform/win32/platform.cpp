// Only Win32 calls (kernel32, BCrypt) live here; no protocol policy.
#include "../../platform.h"

#include "windows_api.h"

#include <bcrypt.h>

#include <cstdio>
#include <vector>

namespace qlx_remote {

namespace {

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
    NTSTATUS s = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                             BCRYPT_ALG_HANDLE_HMAC_FLAG);
    if (s >= 0)
        s = BCryptCreateHash(algorithm, &hash, nullptr, 0, const_cast<PUCHAR>(key),
                             static_cast<ULONG>(key_size), 0);
    if (s >= 0) s = BCryptHashData(hash, const_cast<PUCHAR>(data), static_cast<ULONG>(size), 0);
    if (s >= 0) s = BCryptFinishHash(hash, out, 32, 0);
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
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = os_text("cannot open " + path);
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

std::string environment_text(const char* name) {
    char buffer[4096];
    const DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

std::string module_directory(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return "";
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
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
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCSTR>(address), &ignored);
}

std::tm local_time(std::time_t t) {
    std::tm out{};
    // msvcrt's localtime keeps its result per thread.
    if (const std::tm* p = std::localtime(&t)) out = *p;
    return out;
}

intptr_t PrivateFile::invalid_handle() { return reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE); }

bool PrivateFile::create(const std::string& name, std::string& why) {
    remove();
    char base[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH) {
        why = os_text("no temporary directory");
        return false;
    }
    uint8_t salt[8];
    if (!random_bytes(salt, sizeof salt, why)) return false;
    char suffix[17];
    for (size_t i = 0; i < sizeof salt; ++i) std::snprintf(suffix + 2 * i, 3, "%02x", salt[i]);
    const std::string directory = std::string(base) + "qlx_probe_server." + suffix;
    // Fails when the name exists: an existing directory is never reused.
    if (!CreateDirectoryA(directory.c_str(), nullptr)) {
        why = os_text("cannot make a private directory " + directory);
        return false;
    }
    directory_ = directory;
    path_ = directory_ + "\\" + private_file_name(name);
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
    handle_ = invalid_handle();
    if (!ok) why = os_text("cannot close " + path_);
    return ok != 0;
}

void PrivateFile::remove() {
    std::string ignored;
    close(ignored);
    if (!path_.empty()) DeleteFileA(path_.c_str());
    if (!directory_.empty()) RemoveDirectoryA(directory_.c_str());
    path_.clear();
    directory_.clear();
}

}  // namespace qlx_remote
