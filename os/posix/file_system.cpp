// Only POSIX calls; no policy.
#include "file_system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qlx_os {

bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user) {
    owned_by_another_user = false;
    struct stat status;
    // lstat looks at the link itself; stat would follow it, and the symbolic link test could never
    // match.
    if (lstat(path.c_str(), &status) != 0) return false;
    // The first match gives the reason: a directory of another user that is also group-writable is
    // reported as owned by another user, with the flag set. Mode 0755 passes, 0775 is refused.
    if (S_ISLNK(status.st_mode)) why = "it is a symbolic link";
    else if (!S_ISDIR(status.st_mode)) why = "it is not a directory";
    else if (status.st_uid != geteuid()) {
        why = "it is owned by another user (uid " +
              std::to_string(static_cast<unsigned long>(status.st_uid)) + ")";
        owned_by_another_user = true;
    } else if (status.st_mode & (S_IWGRP | S_IWOTH)) why = "it is writable by group or others";
    else return false;
    return true;
}

std::string user_suffix() { return "-" + std::to_string(static_cast<unsigned long>(geteuid())); }

bool open_files_block_removal() { return false; }

}  // namespace qlx_os
