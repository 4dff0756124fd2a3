// The numeric reading gives what the standard formatted extraction of a
// 32-bit int gives (skip white space, optional sign, in base 16 an optional
// 0x, digits as far as they go, saturation out of range, 0 without a digit)
// but is done by hand: no stream and no locale per call, and the same answer
// on every runtime.
#include "common/source/source_utilities/uString.h"

#include <cstring>

namespace QZ_VRN {

namespace {

int digit_value(char c, int base) {
    int value;
    if (c >= '0' && c <= '9') value = c - '0';
    else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
    else return -1;
    return value < base ? value : -1;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int32_t extract(const char* text, int base) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    // Reading in base 16 takes one "0x" of its own after the sign, so the
    // text after ToNumeric's own prefix may carry a second one ("0x0x1F").
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    // The magnitude saturates just past the int32 range; that is enough to
    // know which way the result saturates.
    const int64_t limit = int64_t(INT32_MAX) + 1;
    int64_t magnitude = 0;
    for (int digit; (digit = digit_value(*text, base)) >= 0; ++text) {
        magnitude = magnitude * base + digit;
        if (magnitude > limit) magnitude = limit;
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace

bool uString::ToBoolean(const char* text) {
    if (!text) throw error("unable to convert null string to boolean");
    if (!*text) throw error("unable to convert empty string to boolean");
    static const char* const kTrue[] = {"true", "TRUE", "True"};
    static const char* const kFalse[] = {"false", "FALSE", "False"};
    for (const char* word : kTrue)
        if (std::strcmp(text, word) == 0) return true;
    for (const char* word : kFalse)
        if (std::strcmp(text, word) == 0) return false;
    throw error(std::string("unable to convert \"") + text + "\" to boolean");
}

int32_t uString::ToNumeric(const char* text) {
    if (!text) throw error("unable to convert null string to numeric");
    if (!*text) throw error("unable to convert empty string to numeric");
    if (text[0] == '0') {
        if (text[1] == '\0') return 0;
        if (text[1] == 'x' || text[1] == 'X') return text[2] == '\0' ? 0 : extract(text + 2, 16);
        return extract(text + 1, 8);
    }
    return extract(text, 10);
}

}  // namespace QZ_VRN
