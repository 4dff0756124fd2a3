// The local time.
#ifndef QLX_OS_LOCAL_TIME_H
#define QLX_OS_LOCAL_TIME_H

#include <ctime>

namespace qlx_os {

// The local time of t, broken down.
std::tm local_time(std::time_t t);

}  // namespace qlx_os

#endif
