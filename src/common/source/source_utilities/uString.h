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
    static int32_t ToNumeric(const char* text);
};

}  // namespace QZ_VRN

#endif
