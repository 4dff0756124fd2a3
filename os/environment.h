// The process environment.
#ifndef QLX_OS_ENVIRONMENT_H
#define QLX_OS_ENVIRONMENT_H

#include <string>

namespace qlx_os {

// True with the value when the variable is set.
bool environment_variable(const char* name, std::string& value);

}  // namespace qlx_os

#endif
