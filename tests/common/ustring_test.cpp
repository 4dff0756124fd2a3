/*
 * Checks the conversion of text to booleans and to 32-bit integers. Tables fix the accepted words,
 * the choice of base, saturation and the exact error messages; a last test then compares ToNumeric
 * with a model built on std::istringstream over tens of thousands of generated texts. Small
 * helpers turn a thrown error into its message, so that throwing and not throwing can both be
 * compared as strings.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "common/source/source_utilities/uString.h"

using QZ_VRN::uString;

namespace {
std::string boolean_error(const char* text) {
    try {
        uString::ToBoolean(text);
    } catch (const uString::error& e) {
        return e.what();
    }
    return "<no exception>";
}
// What ToNumeric must give: its base chosen from the first characters, then
// the rest read by the standard formatted extraction in that base under the
// classic locale. The value starts at 0, so text that holds only white space
// (where the extraction assigns nothing) is 0 as well.
int32_t standard_numeric(const std::string& text) {
    std::ios_base& (*base)(std::ios_base&) = std::dec;
    std::string rest = text;
    // A bare prefix has no digits left to read, so it is answered here. The size test below then
    // guarantees at least one character after 0x.
    if (text == "0" || text == "0x" || text == "0X") return 0;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = std::hex;
        rest = text.substr(2);
    } else if (text.size() > 1 && text[0] == '0') {
        // Only the leading 0 is dropped and the rest is read as octal: "017" becomes "17", which
        // is 15, while "08" becomes "8", which has no octal digit and gives 0.
        base = std::oct;
        rest = text.substr(1);
    }
    std::istringstream in(rest);
    in.imbue(std::locale::classic());
    // The extraction stores 0 when it finds no digits and the nearest limit when the number is out
    // of range, so the value is right to return without looking at the stream state.
    int value = 0;
    in >> base >> value;
    return value;
}

// Every text of up to `length` characters from `alphabet`.
void every_text(const std::string& alphabet, size_t length, std::vector<std::string>& out) {
    // Holds the texts of the previous length, from which the next length is built. The empty text
    // is only the seed and is never added to out, which matters because ToNumeric throws for it.
    std::vector<std::string> level{""};
    for (size_t n = 1; n <= length; ++n) {
        std::vector<std::string> next;
        next.reserve(level.size() * alphabet.size());
        for (const std::string& head : level)
            for (char c : alphabet) next.push_back(head + c);
        out.insert(out.end(), next.begin(), next.end());
        level.swap(next);
    }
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
    // The trailing space makes this a different word: the text is compared untrimmed, and the
    // message quotes it unchanged.
    EXPECT_EQ(boolean_error("true "), "unable to convert \"true \" to boolean");
    EXPECT_EQ(boolean_error("1"), "unable to convert \"1\" to boolean");
    EXPECT_EQ(boolean_error("tRUE"), "unable to convert \"tRUE\" to boolean");
}

TEST(uString, ErrorIsARuntimeError) {
    try {
        uString::ToBoolean("no");
        FAIL();
    } catch (const std::runtime_error& e) {
        // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so a
        // wrong type shows up as a failed check.
        EXPECT_NE(dynamic_cast<const QZ_VRN::source_utilities_error*>(&e), nullptr);
    }
}

TEST(uString, ToNumericReadsEachBase) {
    // The base depends on the very first characters, before white space is skipped. " 0x10" starts
    // with a space, so it is read in base 10 and stops at x with 0; "0 7" starts with 0, so " 7"
    // is read in octal and gives 7.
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
        // The base-16 reading takes a 0x of its own after the sign, once.
        {"0x0x1F", 31},   {"0X0x10", 16},    {"0x 0x10", 16},  {"0x-0X10", -16},
        {"0x0x0x10", 0},  {"0x0x", 0},       {"0x00x10", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(uString::ToNumeric(c.text), c.value) << '"' << c.text << '"';
}

TEST(uString, ToNumericThrowsOnlyForNullAndEmpty) {
    EXPECT_EQ(numeric_error(nullptr), "unable to convert null string to numeric");
    EXPECT_EQ(numeric_error(""), "unable to convert empty string to numeric");
    // Text without a usable number is not an error; it converts to 0.
    EXPECT_EQ(numeric_error("garbage"), "<no exception>");
}

TEST(uString, ToNumericMatchesTheStandardExtraction) {
    std::vector<std::string> texts;
    // Prefixes, signs, white space, digits of each base and beyond, garbage.
    every_text("0xX178fFg+- \t", 4, texts);
    // Six characters in lengths 1 to 6 give 55986 texts, long enough for a second prefix after a
    // sign, as in "0x-0xF". The alphabet is kept small because the count grows by its size with
    // each added character.
    every_text("0xF1- ", 6, texts);
    const char* const longer[] = {
        "2147483647",  "2147483648",   "-2147483648", "-2147483649", "+2147483647",
        "0x7FFFFFFF",  "0x80000000",   "0xFFFFFFFF",  "0x100000000", "0x-80000000",
        "0x-80000001", "0x+7fffffff",  "0x0x7fffffff", "0x0X100000000", "0x -0x80000000",
        "017777777777", "020000000000", "037777777777", "0-20000000000", "0-20000000001",
        "99999999999999999999", "-99999999999999999999", "0xFFFFFFFFFFFFFFFFFFFF",
        "0000000000000000000000000000001", "0x00000000000000000000000001F",
        "\v\f\r\n 12", "0\v\f\r\n 12", "0x\v\f\r\n 1f", "1 2", "12abc", "0x1Fg",
        "0x1F.5", "1e5", "0b101", "\xff\x31\x32", "12\xff", "0x\xff",
    };
    texts.insert(texts.end(), std::begin(longer), std::end(longer));

    size_t differ = 0;
    for (const std::string& text : texts) {
        int32_t expected = standard_numeric(text);
        int32_t actual = uString::ToNumeric(text.c_str());
        // The && raises the count only on a mismatch. Every mismatch is counted for the final
        // check, but just the first 20 are printed.
        if (actual != expected && ++differ <= 20)
            ADD_FAILURE() << '"' << text << "\": " << actual << ", the standard extraction "
                          << expected;
    }
    EXPECT_EQ(differ, 0u) << "of " << texts.size() << " texts";
}
