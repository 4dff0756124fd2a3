// The portable half of the private files: their names, and which of them
// a later server may take for stale.
#include "private_file.h"

#include "os_error.h"

namespace qlx_os {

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


bool stale_private_directory_pid(const std::string& name, unsigned long& pid) {
    const size_t prefix = sizeof PRIVATE_DIRECTORY_STEM - 1;
    if (name.compare(0, prefix, PRIVATE_DIRECTORY_STEM) != 0) return false;
    const size_t dot = name.find('.', prefix);
    if (dot == std::string::npos || dot == prefix || dot - prefix > 10 || dot + 1 == name.size())
        return false;
    unsigned long value = 0;
    for (size_t i = prefix; i < dot; ++i) {
        if (name[i] < '0' || name[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long>(name[i] - '0');
    }
    pid = value;
    return true;
}

size_t remove_stale_private_directories(std::string& why) {
    std::string base;
    std::vector<std::string> names;
    if (!private_files::own_server_directories(base, names, why)) return 0;
    size_t removed = 0;
    for (const std::string& name : names) {
        unsigned long pid = 0;
        if (!stale_private_directory_pid(name, pid) || private_files::process_running(pid)) continue;
        const std::string path = base + name;
        if (private_files::remove_private_directory(path)) {
            ++removed;
        } else if (why.empty()) {
            why = os_text("cannot remove " + path);
        }
    }
    return removed;
}

}  // namespace qlx_os
