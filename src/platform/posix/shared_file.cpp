// Only POSIX calls; no policy.
// POSIX files are never locked against other processes, so "shared" only
// means refusing a planted symbolic link: the log lives in a directory that
// others can name, and a link there must not redirect our writes.
#include "platform/shared_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/os_seam.h"

namespace QZ_VRN { namespace platform {

namespace {
// The open(2) flags of an fopen mode; false for a mode fopen would refuse.
bool flags_of_mode(const char* mode, int& flags) {
    bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
    case 'r': flags = plus ? O_RDWR : O_RDONLY; return true;
    case 'w': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; return true;
    case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; return true;
    default: return false;
    }
}
}  // namespace

std::FILE* open_shared_file(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    if (os_seam_should_fail(OsCall::open_file)) {
        errno = EACCES;
        return nullptr;
    }
    int flags = 0;
    if (!flags_of_mode(mode, flags)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(name, flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* stream = fdopen(fd, mode);
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

}}  // namespace QZ_VRN::platform
