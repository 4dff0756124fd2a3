// Only POSIX calls; no policy.
// The log directory sits under a temporary directory that every user can
// write, so an existing entry of that name is trusted only when it is
// plainly ours.
#include "platform/file_system.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/os_seam.h"

namespace QZ_VRN { namespace platform {

// Answers questions about paths, directories and the environment with POSIX calls. temp_directory
// and make_private_directory ask the test seam before they touch the OS, and each directory
// refusal goes through failure, which builds the text and returns false so that callers can return
// it directly.
char path_separator() { return '/'; }

const char* adapter_library_suffix() { return "_io.so"; }

bool temp_directory(std::string& path) {
    path.clear();
    if (os_seam_should_fail(OsCall::temp_path)) return false;
    const char* dir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, which also keeps back() off an empty string. /var/tmp
    // becomes /var/tmp/.
    path = (dir && *dir) ? dir : "/tmp";
    if (path.back() != '/') path += '/';
    return true;
}

namespace {
bool failure(const std::string& path, const char* reason, std::string& why) {
    why = "cannot use directory " + path + ": " + reason;
    return false;
}
}  // namespace

bool make_private_directory(const std::string& path, std::string& why,
                            bool* owned_by_another_user) {
    why.clear();
    if (owned_by_another_user) *owned_by_another_user = false;
    if (os_seam_should_fail(OsCall::make_directory))
        return failure(path, os_seam_failure_text(), why);
    // Creating first and looking only after EEXIST leaves no gap between a check and the creation.
    if (mkdir(path.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return failure(path, std::strerror(errno), why);

    struct stat status;
    // lstat describes the link itself; stat would follow it, and the link test below could never
    // match.
    if (lstat(path.c_str(), &status) != 0) return failure(path, std::strerror(errno), why);
    if (S_ISLNK(status.st_mode)) return failure(path, "it is a symbolic link", why);
    if (!S_ISDIR(status.st_mode)) return failure(path, "it is not a directory", why);
    if (status.st_uid != geteuid()) {
        if (owned_by_another_user) *owned_by_another_user = true;
        return failure(path, "it is owned by another user", why);
    }
    // Only write bits are refused: an existing 0755 directory passes, 0775 does not.
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return failure(path, "it is writable by group or others", why);
    return true;
}

bool user_id_text(std::string& id) {
    id = std::to_string(static_cast<unsigned long>(geteuid()));
    return true;
}

bool environment_variable(const char* name, std::string& value) {
    value.clear();
    // A null name counts as not set and never reaches getenv.
    const char* text = name ? std::getenv(name) : nullptr;
    if (!text) return false;
    value = text;
    return true;
}

bool own_module_file_name(std::string& name) {
    name.clear();
    Dl_info info;
    // The name is the one the loader opened the module by, so it may be relative.
    if (dladdr(reinterpret_cast<void*>(&own_module_file_name), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname)
        return false;
    name = info.dli_fname;
    return true;
}

}}  // namespace QZ_VRN::platform
