// Only POSIX calls; the names and what counts as stale are in
// private_file.cpp.
#include "private_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "environment.h"
#include "os_error.h"
#include "private_directory.h"

namespace qlx_os {

namespace {

// Without the separator, which the callers add.
std::string temporary_base() {
    std::string base;
    temp_directory(base);
    // "/tmp/" becomes "/tmp"; a lone "/" stays, or the root would turn into an empty path.
    if (base.size() > 1) base.pop_back();
    return base;
}

}  // namespace

std::string private_directory_prefix() {
    // The final dot keeps the pid apart from mkdtemp's random characters, which may be digits.
    return PRIVATE_DIRECTORY_STEM + std::to_string(static_cast<unsigned long>(getpid())) + ".";
}

namespace private_files {

bool process_running(unsigned long pid) {
    // To kill, 0 means the caller's own process group, and a number too large for pid_t could turn
    // negative and name another group.
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    // EPERM: it runs, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Never follows a link.
bool remove_private_directory(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (!d) return false;
    bool ok = true;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st;
        const std::string path = directory + "/" + name;
        // Anything but a regular file is left in place and makes the result false, though the loop
        // still removes the other files.
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::unlink(path.c_str()) != 0)
            ok = false;
    }
    closedir(d);
    return ok && ::rmdir(directory.c_str()) == 0;
}

bool own_server_directories(std::string& base, std::vector<std::string>& names, std::string& why) {
    const std::string directory = temporary_base();
    DIR* d = opendir(directory.c_str());
    if (!d) {
        why = os_text("cannot list " + directory);
        return false;
    }
    base = directory + "/";
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // sizeof counts the terminating null, hence the - 1. The stem must stay an array or
        // literal: on a pointer sizeof would give the pointer's size.
        if (name.compare(0, sizeof PRIVATE_DIRECTORY_STEM - 1, PRIVATE_DIRECTORY_STEM) != 0) continue;
        struct stat st;
        // The temporary directory may be shared, so only real directories of the effective user
        // are listed, not links to them.
        if (lstat((base + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            names.push_back(name);
    }
    closedir(d);
    return true;
}

}  // namespace private_files

// Not 0, which is a valid descriptor.
intptr_t PrivateFile::invalid_handle() { return -1; }

bool PrivateFile::create(const std::string& name, std::string& why) {
    // Lets go of any earlier file first, so one object holds at most one file and directory.
    remove();
    const std::string base = temporary_base();
    std::string reason;
    if (!make_private_directory(base, private_directory_prefix().c_str(), directory_, reason)) {
        why = "cannot make a private directory under " + base + ": " + reason;
        return false;
    }
    path_ = directory_ + "/" + private_file_name(name);
    // O_EXCL makes open fail if the name exists already, even as a link; O_CLOEXEC keeps the
    // descriptor out of programs started by exec.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // The text is built before remove(), which clears path_ and may change errno.
        why = os_text("cannot create " + path_);
        remove();
        return false;
    }
    handle_ = fd;
    return true;
}

bool PrivateFile::write(const uint8_t* data, size_t size, std::string& why) {
    // write may take only part: if 60 of 100 bytes go out, the next round starts at byte 60 with
    // 40 left. A failure leaves the earlier bytes in the file.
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
    // Forgotten even when close fails, because the number may already be reused and a second close
    // could hit another file.
    handle_ = invalid_handle();
    if (r != 0) why = os_text("cannot close " + path_);
    return r == 0;
}

void PrivateFile::remove() {
    std::string ignored;
    // Closing comes first, then the file goes before its directory, since rmdir needs an empty
    // one. Empty members are skipped, so this also works after a half-finished create or when
    // called twice.
    close(ignored);
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!directory_.empty()) ::rmdir(directory_.c_str());
    path_.clear();
    directory_.clear();
}

}  // namespace qlx_os
