// Only C run-time calls of Windows; no policy.
#include "local_time.h"

namespace qlx_os {

std::tm local_time(std::time_t t) {
    std::tm out{};
    // msvcrt's localtime keeps its result per thread.
    if (const std::tm* p = std::localtime(&t)) out = *p;
    return out;
}

}  // namespace qlx_os
