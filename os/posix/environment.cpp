// Only POSIX calls; no policy.
#include "environment.h"

#include <cstdlib>

namespace qlx_os {

bool environment_variable(const char* name, std::string& value) {
    value.clear();
    const char* v = std::getenv(name);
    if (!v) return false;
    // Copied at once, since a later setenv may invalidate getenv's pointer.
    value = v;
    return true;
}

bool set_environment(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

bool temp_directory(std::string& path) {
    const char* tmpdir = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset, so path is never empty and back() below is valid.
    path = (tmpdir && tmpdir[0] != '\0') ? tmpdir : "/tmp";
    if (path.back() != '/') path += '/';
    return true;
}

}  // namespace qlx_os
