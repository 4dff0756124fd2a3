// A snapshot of the local time, taken at construction, that formats itself.
#ifndef QLX_UTIME_H
#define QLX_UTIME_H

#include "platform/local_time.h"

namespace QZ_VRN {

class uTime {
public:
    uTime();
    // Formats a given moment instead of now (tests, replays).
    explicit uTime(const platform::LocalTime& snapshot);
    virtual ~uTime();

    // strftime conventions plus "%s" (milliseconds, three digits) and "%#s"
    // (milliseconds, no leading zeros). Null for a null destination or a
    // size that is not positive.
    char* Format(char* destination, int size, const char* format) const;

    const platform::LocalTime& Snapshot() const { return now_; }

private:
    platform::LocalTime now_;
};

}  // namespace QZ_VRN

#endif
