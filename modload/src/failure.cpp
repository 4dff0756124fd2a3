#include "failure.h"

#include <cstdio>

namespace qlx_modload {

std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

std::string signed_value(int64_t value) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld (0x%llx)", static_cast<long long>(value),
                  static_cast<unsigned long long>(value) & 0xffffffffull);
    return text;
}

std::string quoted(const std::string& name) {
    // Names come from the file: a hostile one must not flood the message
    // or carry control characters into a terminal.
    constexpr size_t longest = 200;
    std::string text = "'";
    for (size_t i = 0; i < name.size() && i < longest; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        } else {
            text += static_cast<char>(c);
        }
    }
    if (name.size() > longest) text += "...";
    text += "'";
    return text;
}

}  // namespace qlx_modload
