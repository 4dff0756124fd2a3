/*
 * Turns microseconds since 1970 into ISO 8601 local time with a zone offset. iso_time splits the
 * count into whole seconds and a fraction, then finds the offset by running the local and the UTC
 * broken-down time through the same calendar arithmetic and subtracting. A log stamp goes the
 * other way first: it is parsed, turned into a count by mktime, and then handed to iso_time.
 */
#include "time_text.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace qlx_console {

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian), so that two
// broken-down times can be told apart without the C library's time zone
// calls, which differ between the platforms.
int64_t days_from_civil(int64_t year, unsigned month, unsigned day) {
    // The year is counted from March, so that a leap day falls at its end and January and February
    // belong to the year before. For 1970-01-01 that gives year 1969, era 4, year_of_era 369,
    // day_of_year 306 and day_of_era 135080; 4 * 146097 + 135080 - 719468 is 0.
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    unsigned year_of_era = static_cast<unsigned>(year - era * 400);
    unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<int64_t>(day_of_era) - 719468;
}

int64_t seconds_of(const std::tm& parts) {
    return days_from_civil(parts.tm_year + 1900, static_cast<unsigned>(parts.tm_mon + 1),
                           static_cast<unsigned>(parts.tm_mday)) *
               86400 +
           parts.tm_hour * 3600 + parts.tm_min * 60 + parts.tm_sec;
}

}  // namespace

std::string iso_time(int64_t microseconds_since_epoch, int fraction_digits) {
    int64_t seconds = microseconds_since_epoch / 1000000;
    int64_t micros = microseconds_since_epoch % 1000000;
    // Division truncates toward zero, so a moment before 1970 leaves a negative remainder: -1
    // becomes second -1 with 999999 micros.
    if (micros < 0) {
        micros += 1000000;
        --seconds;
    }
    std::time_t moment = static_cast<std::time_t>(seconds);
    // Copied at once: the tool formats times on one thread only.
    const std::tm* local_view = std::localtime(&moment);
    if (local_view == nullptr) return std::to_string(seconds) + " s since 1970";
    std::tm local = *local_view;
    const std::tm* utc_view = std::gmtime(&moment);
    std::tm utc = utc_view != nullptr ? *utc_view : local;
    int64_t offset_minutes = (seconds_of(local) - seconds_of(utc)) / 60;
    // The sign is kept apart because the hours alone would lose it: an offset of -30 minutes has
    // to print as -00:30.
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    char fraction[16] = "";
    if (fraction_digits == 3)
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(micros / 1000));
    else if (fraction_digits == 6)
        std::snprintf(fraction, sizeof fraction, ".%06d", static_cast<int>(micros));
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s%c%02d:%02d",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, fraction, sign,
                  static_cast<int>(offset_minutes / 60), static_cast<int>(offset_minutes % 60));
    return text;
}

int64_t now_microseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string iso_time_from_log_stamp(const std::string& stamp) {
    unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0, second = 0, milli = 0;
    char end = 0;
    // The trailing %c matches only when text follows the milliseconds; that makes eight
    // conversions instead of seven, and the stamp is returned unchanged.
    if (std::sscanf(stamp.c_str(), "%2u/%2u/%2u %2u:%2u:%2u:%3u%c", &month, &day, &year, &hour,
                    &minute, &second, &milli, &end) != 7 ||
        month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60 || milli > 999)
        return stamp;
    std::tm parts{};
    parts.tm_year = static_cast<int>(year) + 100;  // the stamp's two digits are 20YY
    parts.tm_mon = static_cast<int>(month) - 1;
    parts.tm_mday = static_cast<int>(day);
    parts.tm_hour = static_cast<int>(hour);
    parts.tm_min = static_cast<int>(minute);
    parts.tm_sec = static_cast<int>(second);
    // The stamp does not say whether summer time was in force; -1 leaves that to mktime.
    parts.tm_isdst = -1;
    std::time_t moment = std::mktime(&parts);
    if (moment == static_cast<std::time_t>(-1)) return stamp;
    return iso_time(static_cast<int64_t>(moment) * 1000000 + milli * 1000, 3);
}

}  // namespace qlx_console
