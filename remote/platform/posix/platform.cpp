// Only POSIX calls and OpenSSL's libcrypto live here; no protocol policy.
#include "../../platform.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qlx_remote {

namespace {

// Reads errno, so it must be called before another system call can change it.
std::string os_text(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

bool hmac_sha256(const uint8_t* key, size_t key_size, const uint8_t* data, size_t size,
                 uint8_t out[32], std::string& why) {
    unsigned int n = 0;
    // HMAC returns null on failure; n is the digest length it wrote, which must fill out exactly.
    if (!HMAC(EVP_sha256(), key, static_cast<int>(key_size), data, size, out, &n) || n != 32) {
        why = "HMAC-SHA-256 failed in libcrypto";
        return false;
    }
    return true;
}

bool random_bytes(uint8_t* out, size_t size, std::string& why) {
    // Only 1 means success; RAND_bytes reports failure as 0 or -1.
    if (RAND_bytes(out, static_cast<int>(size)) != 1) {
        why = "no random bytes from libcrypto";
        return false;
    }
    return true;
}

// All checks use the open descriptor, not the path, so the file inspected is the file read even if
// the name is changed meanwhile. After the first failed check ok stays false, which keeps its
// reason in why and skips the rest. O_NOFOLLOW refuses a path whose last part is a symbolic link.
bool read_secret_file(const std::string& path, std::string& content, std::string& why) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for
    // ever; the type is checked right after the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = os_text("cannot open " + path);
        return false;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (!ok) why = os_text("cannot inspect " + path);
    if (ok && !S_ISREG(st.st_mode)) {
        why = path + " is not a regular file";
        ok = false;
    }
    // Only the open had to be non-blocking; the flag is taken off again before the read.
    if (ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        why = os_text("cannot read " + path);
        ok = false;
    }
    if (ok && st.st_uid != geteuid()) {
        why = path + " belongs to another user";
        ok = false;
    }
    // Any group or other bit is enough to refuse. For mode 0640 the three shifts give 6, 4 and 0,
    // so the message says "mode 640".
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO))) {
        why = path + " may be read or written by others (mode " +
              std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
              std::to_string(st.st_mode & 7) + "); make it chmod 600";
        ok = false;
    }
    // Exactly 4096 bytes still pass and fit the buffer below.
    if (ok && st.st_size > 4096) {
        why = path + " is larger than 4096 bytes";
        ok = false;
    }
    if (ok) {
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            why = os_text("cannot read " + path);
            ok = false;
        } else {
            content.assign(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return ok;
}

bool write_secret_file(const std::string& path, const std::string& content, std::string& why) {
    // O_EXCL makes the open fail if the name exists, and the mode given here means the file is
    // never open to others, not even briefly.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = os_text("cannot create " + path);
        return false;
    }
    // The umask may only take bits away, but say it plainly all the same.
    bool ok = fchmod(fd, 0600) == 0;
    if (!ok) why = os_text("cannot make " + path + " mode 600");
    const char* data = content.data();
    size_t left = content.size();
    // write may take only part of the data, so the loop moves on by what was taken; a call
    // interrupted by a signal is repeated.
    while (ok && left) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = os_text("cannot write " + path);
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close. An earlier error keeps its own
    // message.
    if (::close(fd) != 0 && ok) {
        why = os_text("cannot close " + path);
        ok = false;
    }
    // A half-written file would make the next attempt fail on O_EXCL.
    if (!ok) ::unlink(path.c_str());
    return ok;
}

std::string environment_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string module_directory(const void* address) {
    Dl_info info;
    std::string path;
    // A name without a slash says nothing about the directory, so it goes to the other branch.
    if (dladdr(address, &info) && info.dli_fname && std::strchr(info.dli_fname, '/')) {
        path = info.dli_fname;
    } else {
        // The main program: dladdr names it by argv[0], which may be bare.
        std::vector<char> buffer(4096);
        // readlink adds no terminator; the returned length marks the end.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) return "";
        path.assign(buffer.data(), static_cast<size_t>(n));
    }
    // Absolute, so that what is built from it does not depend on the
    // working directory.
    char resolved[PATH_MAX];
    // If realpath fails, the path is used as found.
    if (realpath(path.c_str(), resolved)) path = resolved;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

char path_separator() { return '/'; }
const char* adapter_suffix() { return "_io.so"; }

void* load_library(const std::string& path, std::string& why) {
    // RTLD_NOW resolves every function reference during the load, so a missing one fails here and
    // not in a later call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded
    // after it.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* e = dlerror();
        why = e ? e : "dlopen failed";
    }
    return library;
}

void* library_symbol(void* library, const char* name) { return dlsym(library, name); }
void unload_library(void* library) {
    if (library) dlclose(library);
}

void keep_module_loaded(const void*) {}

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

namespace {

// A TMPDIR that is set but empty counts as unset.
std::string temporary_base() {
    std::string base = environment_text("TMPDIR");
    return base.empty() ? "/tmp" : base;
}

bool process_running(unsigned long pid) {
    // To kill, 0 means the caller's own process group, and a value above INT_MAX could turn
    // negative and name a group too. Neither can be one process's id, so both count as not
    // running. Signal 0 only tests for existence and sends nothing.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Empties one stale directory: only the files an upload leaves, never
// following a link, and nothing when it holds anything else.
bool remove_private_directory(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (!d) return false;
    bool ok = true;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = directory + "/" + name;
        // lstat looks at a link itself, not its target. The loop goes on after an entry it cannot
        // delete, so other regular files still go, but the directory then stays.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(path.c_str()) != 0)
            ok = false;
    }
    closedir(d);
    return ok && ::rmdir(directory.c_str()) == 0;
}

}  // namespace

std::string private_directory_prefix() {
    return "qlx_probe_server." + std::to_string(static_cast<unsigned long>(getpid())) + ".";
}

size_t remove_stale_private_directories(std::string& why) {
    const std::string base = temporary_base();
    DIR* d = opendir(base.c_str());
    if (!d) {
        why = os_text("cannot list " + base);
        return 0;
    }
    size_t removed = 0;
    while (const dirent* e = readdir(d)) {
        unsigned long pid = 0;
        // This process's own directories are skipped too, since its id is running.
        if (!stale_private_directory_pid(e->d_name, pid) || process_running(pid)) continue;
        const std::string path = base + "/" + e->d_name;
        struct stat st;
        // The temporary directory may be shared between users, so a matching name is not enough:
        // it must be a real directory that this user owns.
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (remove_private_directory(path)) {
            ++removed;
        } else if (why.empty()) {
            why = os_text("cannot remove " + path);
        }
    }
    closedir(d);
    return removed;
}

// Not 0, which is a valid descriptor.
intptr_t PrivateFile::invalid_handle() { return -1; }

bool PrivateFile::create(const std::string& name, std::string& why) {
    // One object holds one file at a time; an earlier one is deleted first.
    remove();
    const std::string base = temporary_base();
    std::string pattern = base + "/" + private_directory_prefix() + "XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the directory with mode 0700.
    if (!mkdtemp(buffer.data())) {
        why = os_text("cannot make a private directory under " + base);
        return false;
    }
    // Both members are set before the open so that remove() can clean up if it fails. directory_
    // is set only after mkdtemp succeeds, so remove() never touches a directory this object did
    // not make.
    directory_ = buffer.data();
    path_ = directory_ + "/" + private_file_name(name);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The message is built first because remove() clears path_ and may change errno.
        why = os_text("cannot create " + path_);
        remove();
        return false;
    }
    handle_ = fd;
    return true;
}

// Returns true only when all bytes are written; after a failure, part of them may already be in
// the file.
bool PrivateFile::write(const uint8_t* data, size_t size, std::string& why) {
    while (size) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = os_text("cannot write " + path_);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool PrivateFile::close(std::string& why) {
    if (handle_ == invalid_handle()) return true;
    const int r = ::close(static_cast<int>(handle_));
    // Marked closed even when close fails, so the same descriptor number is not closed twice; it
    // may belong to another file by then.
    handle_ = invalid_handle();
    if (r != 0) why = os_text("cannot close " + path_);
    return r == 0;
}

// The file goes before the directory because rmdir needs it empty. Clearing both names makes a
// second call, such as the destructor's, do nothing.
void PrivateFile::remove() {
    std::string ignored;
    close(ignored);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!directory_.empty()) ::rmdir(directory_.c_str());
    path_.clear();
    directory_.clear();
}

}  // namespace qlx_remote
