// Only POSIX calls; no policy.
#include "file_version.h"

namespace qlx_os {

// Shared objects carry no version resource.
bool file_version(const std::string&, std::string&) { return false; }

}  // namespace qlx_os
