#include "os_error.h"

namespace qlx_os {

std::string os_text(const std::string& what) {
    // Before anything else can touch errno or the last error.
    const std::string reason = os_reason();
    return what + ": " + reason;
}

}  // namespace qlx_os
