// The OS services of the probe server and the network adapter, one file per
// OS under platform/posix and platform/win32. Every call that can fail
// answers false and leaves the OS's own reason in `why`.
#ifndef QLX_REMOTE_PLATFORM_H
#define QLX_REMOTE_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace qlx_remote {

// HMAC-SHA-256 of data under key (libcrypto on POSIX, BCrypt on Windows).
bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why);
// Bytes from the OS's cryptographic generator.
bool random_bytes(uint8_t* out, size_t size, std::string& why);

// Reads a secret (a token file). On POSIX the file must be a regular file
// that only its owner may read or write; anything else is refused.
bool read_secret_file(const std::string& path, std::string& content, std::string& why);

// Creates a new secret file (never an existing one) only its owner may read
// or write, holding content.
bool write_secret_file(const std::string& path, const std::string& content, std::string& why);

// A variable of the process environment; empty when unset.
std::string environment_text(const char* name);
// The directory of the module (executable or library) holding `address`,
// without a trailing separator; empty when it cannot be told.
std::string module_directory(const void* address);
char path_separator();
// What an adapter library's file name adds to its stem: "_io.so" / "_io.dll".
const char* adapter_suffix();

void* load_library(const std::string& path, std::string& why);
void* library_symbol(void* library, const char* name);
void unload_library(void* library);

// Keeps the module holding `address` loaded until the process ends
// (Windows: Winsock state that a library's Asio sets up does not survive the
// library being unloaded and loaded again; POSIX: nothing to do).
void keep_module_loaded(const void* address);

// The local time of t, broken down.
std::tm local_time(std::time_t t);

// A file only this user can reach, in a directory of its own made for it
// under the temporary directory; both go away with remove().
// The longest name private_file_name gives.
const size_t MAX_PRIVATE_FILE_NAME = 64;
// The name an uploaded file is stored under: "image-" and the sent name's
// last path part with every character but letters, digits, '.', '_' and
// '-' made '_' (at most MAX_PRIVATE_FILE_NAME in all; "image.bin" when
// nothing is left), so a peer cannot name a device, a stream or a path.
std::string private_file_name(const std::string& sent);

// The start of the private directories' names: "qlx_probe_server.", this
// process's id and a dot, so a later server can tell whose they are.
std::string private_directory_prefix();
// The process id in a private directory's name; false for any other name.
bool stale_private_directory_pid(const std::string& name, unsigned long& pid);
// Removes the private directories, with what an upload left in them, of
// this user's servers that no longer run; how many. `why` names the first
// that could not be removed.
size_t remove_stale_private_directories(std::string& why);

class PrivateFile {
public:
    PrivateFile() = default;
    ~PrivateFile() { remove(); }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Creates directory and file (never opening an existing one), the file
    // named by private_file_name(name).
    bool create(const std::string& name, std::string& why);
    bool write(const uint8_t* data, size_t size, std::string& why);
    // Ends writing; the file stays until remove().
    bool close(std::string& why);
    void remove();
    const std::string& path() const { return path_; }
    bool open() const { return handle_ != invalid_handle(); }

private:
    static intptr_t invalid_handle();
    std::string directory_;
    std::string path_;
    intptr_t handle_ = invalid_handle();
};

}  // namespace qlx_remote

#endif
