// Local wall-clock time with milliseconds.
#ifndef QLX_PLATFORM_LOCAL_TIME_H
#define QLX_PLATFORM_LOCAL_TIME_H

namespace QZ_VRN { namespace platform {

struct LocalTime {
    int year;         // e.g. 2026
    int month;        // 1..12
    int day_of_week;  // 0 = Sunday
    int day;          // 1..31
    int hour;         // 0..23
    int minute;
    int second;
    int millisecond;  // 0..999
};

LocalTime local_time_now();

}}  // namespace QZ_VRN::platform

#endif
