// Opening files that other processes may read and write at the same time.
#ifndef QLX_PLATFORM_SHARED_FILE_H
#define QLX_PLATFORM_SHARED_FILE_H

#include <cstdio>

namespace QZ_VRN { namespace platform {

// fopen-style mode. Windows: shared read/write access, text mode writes
// CR LF. POSIX: never follows a symbolic link at the last component.
// Null on failure.
std::FILE* open_shared_file(const char* name, const char* mode);

}}  // namespace QZ_VRN::platform

#endif
