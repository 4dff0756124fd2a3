// Which file the OS loader takes when a library loads another by its bare
// file name, as the host library loads an adapter. The list of places is
// per OS; splitting a search-path variable is portable
// (library_search.cpp).
#ifndef QLX_OS_LIBRARY_SEARCH_H
#define QLX_OS_LIBRARY_SEARCH_H

#include <string>
#include <vector>

namespace qlx_os {

// On POSIX the first in LD_LIBRARY_PATH's directories, else the one beside
// the library (its run path is its own directory); on Windows a module of
// that name already loaded, else the first in the loader's search order
// (this program's directory, the system directories, the current
// directory, PATH). False when there is none; where holds the file, or the
// places searched, for messages.
bool adapter_library_location(const std::string& file_name, const std::string& library_directory,
                              std::string& where);

// That search order in words, for messages.
const char* adapter_search_text();

// The entries of a search-path variable's value split at separator, empty
// entries kept (the caller knows what the OS makes of them).
std::vector<std::string> search_path_entries(const std::string& value, char separator);

}  // namespace qlx_os

#endif
