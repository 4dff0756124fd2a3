// A new directory only this user can use.
#ifndef QLX_OS_PRIVATE_DIRECTORY_H
#define QLX_OS_PRIVATE_DIRECTORY_H

#include <string>

namespace qlx_os {

// Creates a new directory, never an existing one, with a unique name that
// begins with prefix, inside parent; its path in path. False with the OS's
// reason in why.
bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& why);

}  // namespace qlx_os

#endif
