// The one shape of an OS failure's text: what failed, then the OS's own
// reason for the call that just failed: strerror(errno), or on Windows
// "error N: " and the system's message for GetLastError(), the number
// being what a user can look up. Call them right after the failing call.
#ifndef QLX_OS_OS_ERROR_H
#define QLX_OS_OS_ERROR_H

#include <string>

namespace qlx_os {

// "what: reason".
std::string os_text(const std::string& what);
// The reason alone.
std::string os_reason();

}  // namespace qlx_os

#endif
