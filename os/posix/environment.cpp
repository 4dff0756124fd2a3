// Only POSIX calls; no policy.
#include "environment.h"

#include <cstdlib>

namespace qlx_os {

bool environment_variable(const char* name, std::string& value) {
    const char* v = std::getenv(name);
    if (!v) return false;
    value = v;
    return true;
}

}  // namespace qlx_os
