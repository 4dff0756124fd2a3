// Only POSIX calls; no policy.
#include "library_search.h"

#include <unistd.h>

#include "environment.h"

namespace qlx_os {

// The loader's order for a bare name dlopen'ed by the library: the
// directories of LD_LIBRARY_PATH (an empty entry is the current directory),
// then the library's run path, its own directory.
bool adapter_library_location(const std::string& file_name, const std::string& library_directory,
                              std::string& where) {
    std::string search;
    if (environment_variable("LD_LIBRARY_PATH", search)) {
        for (const std::string& directory : search_path_entries(search, ':')) {
            const std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + file_name;
            if (access(candidate.c_str(), F_OK) == 0) {
                where = candidate;
                return true;
            }
        }
    }
    where = library_directory + "/" + file_name;
    return access(where.c_str(), F_OK) == 0;
}

const char* adapter_search_text() {
    return "and the loader takes the first in the directories of LD_LIBRARY_PATH, then the "
           "one beside the library (its run path)";
}

}  // namespace qlx_os
