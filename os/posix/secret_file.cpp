// Only POSIX calls; the token rules' policy is in the callers.
#include "secret_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os_error.h"

namespace qlx_os {

// The checks use fstat on the open descriptor, so they and the read concern the same file even if
// the path is renamed meanwhile. Once ok is false the later steps are skipped, so why keeps the
// first reason and the descriptor is still closed.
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
    // Non-blocking mode was needed only for the open; the other status flags stay as F_GETFL gave
    // them.
    if (ok && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        why = os_text("cannot read " + path);
        ok = false;
    }
    if (ok && st.st_uid != geteuid()) {
        why = path + " belongs to another user";
        ok = false;
    }
    // One bit for group or others is enough to refuse: 0640 has 040 set, and the shifts give 6, 4
    // and 0 for the message.
    if (ok && (st.st_mode & (S_IRWXG | S_IRWXO))) {
        why = path + " may be read or written by others (mode " +
              std::to_string((st.st_mode >> 6) & 7) + std::to_string((st.st_mode >> 3) & 7) +
              std::to_string(st.st_mode & 7) + "); make it chmod 600";
        ok = false;
    }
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
    // With O_CREAT, O_EXCL fails on a name that exists, a link included. That return comes before
    // the unlink below, so an existing file is neither changed nor removed.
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
    while (ok && left) {
        const ssize_t n = ::write(fd, data, left);
        // A signal before anything was written is no failure. A short write goes round again with
        // the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = os_text("cannot write " + path);
            ok = false;
            break;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    // close comes first in the condition so that it runs even after a failure, whose reason is
    // then kept.
    if (::close(fd) != 0 && ok) {
        why = os_text("cannot close " + path);
        ok = false;
    }
    if (!ok) ::unlink(path.c_str());
    return ok;
}

}  // namespace qlx_os
