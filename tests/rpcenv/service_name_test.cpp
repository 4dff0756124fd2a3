/*
 * Checks how a service name is split into a stem and a number at its first colon. A missing or
 * unreadable number gives 0, one out of range stops at the int32_t limit, and a null name gives
 * the same as an empty one.
 */
#include <gtest/gtest.h>

#include "rpcenv/service_name.h"

using QZ_VRN::split_service_name;

// In "abc: -12z" the space is skipped and reading stops at the z, giving -12.
TEST(ServiceName, SplitsAtTheFirstColon) {
    struct Case {
        const char* name;
        const char* stem;
        int32_t number;
    } cases[] = {
        {"qlx770:3", "qlx770", 3},
        {"abc", "abc", 0},
        {"abc:", "abc", 0},
        {"abc:x7", "abc", 0},
        {"abc: -12z", "abc", -12},
        {"abc:+5", "abc", 5},
        {"a:1:2", "a", 1},
        {":9", "", 9},
        {"", "", 0},
        {"big:99999999999", "big", 2147483647},
        {"small:-99999999999", "small", -2147483647 - 1},
    };
    for (const Case& row : cases) {
        auto parts = split_service_name(row.name);
        EXPECT_EQ(parts.stem, row.stem) << row.name;
        EXPECT_EQ(parts.number, row.number) << row.name;
    }
    auto none = split_service_name(nullptr);
    EXPECT_EQ(none.stem, "");
    EXPECT_EQ(none.number, 0);
}
