#include "os_error.h"

namespace qlx_os {

std::string os_text(const std::string& what) { return what + ": " + os_reason(); }

}  // namespace qlx_os
