// Only Win32 calls; no policy.
// Local wall-clock time with milliseconds (GetLocalTime); nothing else.
#include "platform/local_time.h"

#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

LocalTime local_time_now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    LocalTime result;
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day_of_week = now.wDayOfWeek;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

}}  // namespace QZ_VRN::platform
