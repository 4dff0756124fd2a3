// Only Win32 calls; no policy.
// A module's full file name, however long: the classic MAX_PATH buffer cuts
// the names of libraries that lie deep in a directory tree.
#ifndef QLX_PLATFORM_WIN32_MODULE_FILE_NAME_H
#define QLX_PLATFORM_WIN32_MODULE_FILE_NAME_H

#include <string>

#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

// The whole file name of the module, asked again with a larger buffer while
// the answer fills the one given (first_size is the first buffer's size).
// False when the OS cannot say or no buffer is large enough; never throws.
bool module_file_name(HMODULE module, std::string& name, DWORD first_size = MAX_PATH + 1);

}}  // namespace QZ_VRN::platform

#endif
