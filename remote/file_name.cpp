#include "platform.h"

namespace qlx_remote {

std::string private_file_name(const std::string& sent) {
    const size_t slash = sent.find_last_of("/\\");
    const std::string last = slash == std::string::npos ? sent : sent.substr(slash + 1);
    // Only characters that mean nothing to any file system: no device names
    // (the prefix sees to that), no streams, no wildcards, no trailing dots.
    std::string name = "image-";
    for (char c : last) {
        if (name.size() >= MAX_PRIVATE_FILE_NAME) break;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        name += plain ? c : '_';
    }
    while (name.back() == '.') name.pop_back();
    return name == "image-" ? "image.bin" : name;
}

}  // namespace qlx_remote
