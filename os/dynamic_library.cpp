/*
 * Cuts the path from module_file at its last separator; an empty path is passed on as it is.
 */
#include "dynamic_library.h"

namespace qlx_os {

std::string module_directory(const void* address) {
    const std::string path = module_file(address);
    if (path.empty()) return path;
    // Windows takes either separator in a path.
    const size_t cut = path.find_last_of(std::string("/") + path_separator());
    if (cut == std::string::npos) return ".";
    // "/prog" gives "/", "/opt/a/prog" gives "/opt/a".
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string executable_directory() { return module_directory(nullptr); }

}  // namespace qlx_os
