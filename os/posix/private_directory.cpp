// Only POSIX calls; no policy.
#include "private_directory.h"

#include <stdlib.h>

#include <vector>

#include "os_error.h"

namespace qlx_os {

bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& why) {
    std::string pattern = parent;
    if (!pattern.empty() && pattern.back() != '/') pattern += '/';
    pattern += prefix;
    pattern += "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the directory 0700 under a name nobody could have
    // prepared, so what is made beneath it cannot be redirected.
    if (!mkdtemp(buffer.data())) {
        why = os_reason();
        return false;
    }
    path = buffer.data();
    return true;
}

}  // namespace qlx_os
