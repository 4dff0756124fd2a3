// Configuration text to values.
#ifndef QLX_USTRING_H
#define QLX_USTRING_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace QZ_VRN {

class source_utilities_error : public std::runtime_error {
public:
    explicit source_utilities_error(const std::string& message) : std::runtime_error(message) {}
};

class uString {
public:
    class error : public source_utilities_error {
    public:
        explicit error(const std::string& message) : source_utilities_error(message) {}
    };

    // "true", "TRUE", "True", "false", "FALSE", "False"; anything else throws.
    static bool ToBoolean(const char* text);
    // Decimal, octal with a leading 0, hexadecimal with 0x; null or empty throws.
    // "0" and "0x" alone are 0. The rest reads as the standard formatted
    // extraction reads it in that base: leading white space, a sign and, in
    // base 16, one more 0x are accepted ("0x0x1F" is 31), and whatever
    // follows the digits is ignored. Text that never throws still has
    // a defined value: no digit of the chosen base ("abc", "08", "0xZ") gives 0;
    // a number outside 32 signed bits saturates to INT32_MAX / INT32_MIN, as
    // the standard extraction does ("0xFFFFFFFF" gives 0x7FFFFFFF, which as a
    // logging mask still selects every record kind).
    static int32_t ToNumeric(const char* text);
};

}  // namespace QZ_VRN

#endif
