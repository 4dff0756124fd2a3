// Only POSIX calls; no policy.
#include "os_error.h"

#include <cerrno>
#include <cstring>

namespace qlx_os {

std::string os_reason() { return std::strerror(errno); }

}  // namespace qlx_os
