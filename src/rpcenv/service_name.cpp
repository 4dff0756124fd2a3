#include "rpcenv/service_name.h"

#include <cctype>
#include <cstring>

namespace QZ_VRN {

namespace {
// atoi's reading (blanks, a sign, decimal digits; 0 without digits), held
// at the ends of the 32-bit range instead of overflowing.
int32_t leading_number(const char* text) {
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}
}  // namespace

ServiceNameParts split_service_name(const char* name) {
    ServiceNameParts parts;
    if (!name) return parts;
    const char* colon = std::strchr(name, ':');
    if (!colon) {
        parts.stem = name;
        return parts;
    }
    parts.stem.assign(name, static_cast<size_t>(colon - name));
    parts.number = leading_number(colon + 1);
    return parts;
}

}  // namespace QZ_VRN
