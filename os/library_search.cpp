/*
 * Splits a search-path value in one left-to-right scan.
 */
#include "library_search.h"

namespace qlx_os {

std::vector<std::string> search_path_entries(const std::string& value, char separator) {
    std::vector<std::string> entries;
    size_t start = 0;
    for (;;) {
        const size_t end = value.find(separator, start);
        // "a::b" at ':' gives "a", "" and "b"; an empty value gives one empty entry.
        entries.push_back(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return entries;
        start = end + 1;
    }
}

}  // namespace qlx_os
