// A module file's version resource.
#ifndef QLX_OS_FILE_VERSION_H
#define QLX_OS_FILE_VERSION_H

#include <string>

namespace qlx_os {

// "1.2.3.4"; false when the file has none (a shared object never has).
bool file_version(const std::string& path, std::string& version);

}  // namespace qlx_os

#endif
