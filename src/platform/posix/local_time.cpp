// Only POSIX calls; no policy.
// Local wall-clock time with milliseconds (clock_gettime, localtime_r); nothing else.
#include "platform/local_time.h"

#include <time.h>

namespace QZ_VRN { namespace platform {

LocalTime local_time_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm parts{};
    localtime_r(&seconds, &parts);
    LocalTime result;
    result.year = parts.tm_year + 1900;
    result.month = parts.tm_mon + 1;
    result.day_of_week = parts.tm_wday;
    result.day = parts.tm_mday;
    result.hour = parts.tm_hour;
    result.minute = parts.tm_min;
    result.second = parts.tm_sec;
    result.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return result;
}

}}  // namespace QZ_VRN::platform
