// The tool's one form of times, ISO 8601 with the zone offset, for the
// capture's microseconds and the library's log stamp.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "time_text.h"

namespace qlx_console {
namespace {

// Holds the part common to all times; the tests append the fraction and the offset. regex_match
// compares the whole text, so no anchors are needed.
const char kIsoPattern[] = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";

TEST(TimeText, FormsCarryTheirFractionAndAnOffset) {
    struct Case {
        int64_t microseconds;
        int digits;
        // A piece of regular expression, hence the escaped point. With 0 digits the point goes
        // too.
        std::string fraction;
    } cases[] = {
        {1798223002123456, 6, "\\.123456"},
        {1798223002123456, 3, "\\.123"},
        {1798223002123456, 0, ""},
        {0, 6, "\\.000000"},
    };
    for (const Case& c : cases) {
        // Date, hour and offset are matched by shape only, since they depend on the time zone of
        // the machine.
        std::string text = iso_time(c.microseconds, c.digits);
        EXPECT_TRUE(std::regex_match(text, std::regex(kIsoPattern + c.fraction +
                                                      "[-+][0-9]{2}:[0-9]{2}")))
            << text;
    }
}

TEST(TimeText, LogStampKeepsItsLocalClockTime) {
    std::string text = iso_time_from_log_stamp("12/25/26 18:20:01:164");
    EXPECT_TRUE(std::regex_match(text, std::regex("2026-12-25T18:20:01\\.164[-+][0-9]{2}:[0-9]{2}")))
        << text;
}

TEST(TimeText, WhatIsNotALogStampStaysAsItIs) {
    // In turn: empty, plain words, a month of 13, no milliseconds, and text after a complete
    // stamp.
    for (const char* text : {"", "(no time stamp)", "13/25/26 18:20:01:164", "12/25/26 18:20:01",
                             "12/25/26 18:20:01:164 and more"})
        EXPECT_EQ(iso_time_from_log_stamp(text), text);
}

}  // namespace
}  // namespace qlx_console
