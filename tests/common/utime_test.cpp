/*
 * Checks how a local time is turned into text, using a fixed moment so that the output can be
 * compared exactly, and then that a default-constructed uTime holds a believable current time. The
 * patterns look like those of strftime, except that %s stands for the milliseconds, padded to
 * three digits, and %#s for the same without padding.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/source/source_utilities/uTime.h"

using QZ_VRN::uTime;
using QZ_VRN::platform::LocalTime;

namespace {
const LocalTime kMoment = {2024, 12, 3, 18, 14, 3, 27, 5};

// The size is passed on unchecked, so it must not exceed the 128 bytes of the buffer. A null
// result becomes a marker text, since a std::string cannot be built from a null pointer.
std::string format(const uTime& time, int size, const char* pattern) {
    char buffer[128];
    char* result = time.Format(buffer, size, pattern);
    return result ? std::string(result) : std::string("<null>");
}
}  // namespace

TEST(uTime, FormatsStampsAndMilliseconds) {
    uTime time(kMoment);
    // The size includes the terminating zero: "005" needs 4, and size 6 keeps the five characters
    // "12/18".
    struct Case {
        const char* pattern;
        int size;
        const char* expected;
    } cases[] = {
        {"%m/%d/%y | ", 128, "12/18/24 | "},
        {"%H:%M:%S:%s | ", 128, "14:03:27:005 | "},
        {"%m/%d/%y %H:%M:%S:%s | ", 128, "12/18/24 14:03:27:005 | "},
        {"%#s", 128, "5"},
        {"%s-%s", 128, "005-005"},
        {"%Y %%", 128, "2024 %"},
        {"plain", 128, "plain"},
        // "%s" is replaced only when the result fits; otherwise it stays.
        {"%s", 4, "005"},
        {"%s", 3, "%s"},
        // The result is cut to the destination.
        {"%m/%d/%y", 6, "12/18"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(time, c.size, c.pattern), c.expected) << c.pattern << " size " << c.size;
}

TEST(uTime, RefusesNullDestinationAndNonPositiveSize) {
    uTime time(kMoment);
    char buffer[8];
    EXPECT_EQ(time.Format(nullptr, 8, "%H"), nullptr);
    EXPECT_EQ(time.Format(buffer, 0, "%H"), nullptr);
    EXPECT_EQ(time.Format(buffer, -1, "%H"), nullptr);
}

TEST(uTime, SnapshotIsPlausibleLocalTime) {
    uTime time;
    const LocalTime& now = time.Snapshot();
    // This reads the real clock, so it fails on a machine set to a year before 2020.
    EXPECT_GE(now.year, 2020);
    EXPECT_TRUE(now.month >= 1 && now.month <= 12);
    EXPECT_TRUE(now.day >= 1 && now.day <= 31);
    EXPECT_TRUE(now.hour >= 0 && now.hour <= 23);
    EXPECT_TRUE(now.millisecond >= 0 && now.millisecond <= 999);
}
