// The process environment, and the temporary directory it names.
#ifndef QLX_OS_ENVIRONMENT_H
#define QLX_OS_ENVIRONMENT_H

#include <string>

namespace qlx_os {

// True with the value when the variable is set (an empty value is set);
// false with value empty when it is not.
bool environment_variable(const char* name, std::string& value);
// Sets a variable of this process so that a library loaded into it reads
// the value whichever way it reads (getenv and the OS environment alike).
// On Windows an empty value reaches the OS environment only: the C run
// time takes "NAME=" as removing the variable.
bool set_environment(const char* name, const char* value);
// The user's temporary directory as a library in this process sees it,
// ending in the separator: $TMPDIR or /tmp on POSIX, GetTempPathA on
// Windows. False when the OS cannot say.
bool temp_directory(std::string& path);

}  // namespace qlx_os

#endif
