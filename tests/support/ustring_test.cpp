/*
 * Pins down how text becomes booleans and integers, down to the exact wording of the errors.
 * Boolean conversion is held to a closed list of words, while numeric conversion is lenient: it
 * reads the digits it can and throws just for null and empty text. Two helpers turn a thrown error
 * into its message, so that the tests can compare plain strings.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/source/source_utilities/uString.h"

using QZ_VRN::uString;

namespace {
// Catches only uString::error, so an exception of another type escapes and fails the test. The
// marker returned when nothing is thrown matches none of the expected messages.
std::string boolean_error(const char* text) {
    try {
        uString::ToBoolean(text);
    } catch (const uString::error& e) {
        return e.what();
    }
    return "<no exception>";
}
std::string numeric_error(const char* text) {
    try {
        uString::ToNumeric(text);
    } catch (const uString::error& e) {
        return e.what();
    }
    return "<no exception>";
}
}  // namespace

TEST(uString, ToBooleanAcceptsExactlySixWords) {
    struct Case {
        const char* text;
        bool value;
    } cases[] = {{"true", true},   {"TRUE", true},   {"True", true},
                 {"false", false}, {"FALSE", false}, {"False", false}};
    for (const Case& c : cases) EXPECT_EQ(uString::ToBoolean(c.text), c.value) << c.text;
}

TEST(uString, ToBooleanThrowsWithTheMessage) {
    EXPECT_EQ(boolean_error(nullptr), "unable to convert null string to boolean");
    EXPECT_EQ(boolean_error(""), "unable to convert empty string to boolean");
    EXPECT_EQ(boolean_error("yes"), "unable to convert \"yes\" to boolean");
    EXPECT_EQ(boolean_error("true "), "unable to convert \"true \" to boolean");
    EXPECT_EQ(boolean_error("1"), "unable to convert \"1\" to boolean");
    EXPECT_EQ(boolean_error("tRUE"), "unable to convert \"tRUE\" to boolean");
}

TEST(uString, ErrorIsARuntimeError) {
    // Catching by reference keeps the dynamic type, which the cast below needs. FAIL covers the
    // case where nothing is thrown.
    try {
        uString::ToBoolean("no");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(dynamic_cast<const QZ_VRN::source_utilities_error*>(&e), nullptr);
    }
}

// The opening characters choose the base: 017 is octal, 1*8+7 = 15, and 0x1F is 31. A leading
// blank hides the prefix, so " 0x10" is read as decimal and stops at x with 0.
TEST(uString, ToNumericReadsEachBase) {
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {
        {"0x1F", 31},     {"0X10", 16},      {"017", 15},      {"0", 0},
        {"0x", 0},        {"0X", 0},         {"42", 42},       {"-5", -5},
        {"+9", 9},        {"12abc", 12},     {" 7", 7},        {" 0x10", 0},
        {"\t\n12", 12},   {"0xff", 255},     {"0x-5", -5},     {"0 7", 7},
        {"2147483647", 2147483647},          {"-2147483648", INT32_MIN},
        {"0x7FFFFFFF", 0x7FFFFFFF},          {"037777777777", INT32_MAX},
        // No digit of the base: 0.
        {"abc", 0},       {"08", 0},         {"0xZ", 0},       {"-", 0},
        {" ", 0},         {"0x ", 0},
        // Out of range: saturated, as the standard extraction does.
        {"0xFFFFFFFF", INT32_MAX},           {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},          {"99999999999999999999", INT32_MAX},
        {"-0x80000001", 0},  // base 10: "-0" then stops at x
        {"0x-80000001", INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(uString::ToNumeric(c.text), c.value) << '"' << c.text << '"';
}

TEST(uString, ToNumericThrowsOnlyForNullAndEmpty) {
    EXPECT_EQ(numeric_error(nullptr), "unable to convert null string to numeric");
    EXPECT_EQ(numeric_error(""), "unable to convert empty string to numeric");
    EXPECT_EQ(numeric_error("garbage"), "<no exception>");
}
