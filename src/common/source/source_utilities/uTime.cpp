// The strftime conversions are expanded here rather than by the C runtime:
// Windows' runtime treats a conversion it does not know (such as a "%s" that
// was left in because the milliseconds did not fit) as an invalid parameter
// and may end the process.
#include "common/source/source_utilities/uTime.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace QZ_VRN {

namespace {

void replace_all(std::string& text, const char* from, const std::string& to) {
    size_t length = std::strlen(from);
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, length, to);
}

// The millisecond replacement happens only when the whole result still fits.
void put_milliseconds(std::string& text, const char* conversion, const std::string& digits,
                      int size) {
    std::string replaced = text;
    replace_all(replaced, conversion, digits);
    if (replaced.size() + 1 <= static_cast<size_t>(size)) text = replaced;
}

std::string two_digits(int value) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", value % 100);
    return digits;
}

std::string expand(const std::string& format, const platform::LocalTime& now) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        char conversion = format[i + 1];
        switch (conversion) {
        case 'm': out += two_digits(now.month); break;
        case 'd': out += two_digits(now.day); break;
        case 'y': out += two_digits(now.year); break;
        case 'Y': out += std::to_string(now.year); break;
        case 'H': out += two_digits(now.hour); break;
        case 'I': out += two_digits(now.hour % 12 == 0 ? 12 : now.hour % 12); break;
        case 'M': out += two_digits(now.minute); break;
        case 'S': out += two_digits(now.second); break;
        case 'p': out += now.hour < 12 ? "AM" : "PM"; break;
        case 'w': out += std::to_string(now.day_of_week); break;
        case '%': out += '%'; break;
        default:
            // Unknown conversions stay as written.
            out += '%';
            out += conversion;
            break;
        }
        ++i;
    }
    return out;
}

}  // namespace

uTime::uTime() : now_(platform::local_time_now()) {}

uTime::uTime(const platform::LocalTime& snapshot) : now_(snapshot) {}

uTime::~uTime() {}

char* uTime::Format(char* destination, int size, const char* format) const {
    if (!destination || size <= 0) return nullptr;
    std::string text = format ? format : "";
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", now_.millisecond);
    put_milliseconds(text, "%s", digits, size);
    std::snprintf(digits, sizeof digits, "%d", now_.millisecond);
    put_milliseconds(text, "%#s", digits, size);
    std::string expanded = expand(text, now_);
    size_t length = expanded.size() < static_cast<size_t>(size) ? expanded.size()
                                                                  : static_cast<size_t>(size) - 1;
    std::memcpy(destination, expanded.data(), length);
    destination[length] = '\0';
    return destination;
}

}  // namespace QZ_VRN
