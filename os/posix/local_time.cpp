// Only POSIX calls; no policy.
#include "local_time.h"

#include <time.h>

namespace qlx_os {

std::tm local_time(std::time_t t) {
    std::tm out{};
    localtime_r(&t, &out);
    return out;
}

}  // namespace qlx_os
