// The one shape of an OS failure's text: what failed, then the OS's own
// reason for the call that just failed (strerror(errno), or the system's
// message for GetLastError()). Call it right after the failing call.
#ifndef QLX_OS_OS_ERROR_H
#define QLX_OS_OS_ERROR_H

#include <string>

namespace qlx_os {

std::string os_text(const std::string& what);

}  // namespace qlx_os

#endif
