// Run-time loading. Failures carry the loader's failure code as text: the
// number from GetLastError on Windows, dlerror's text on POSIX.
#ifndef QLX_PLATFORM_DYNAMIC_LIBRARY_H
#define QLX_PLATFORM_DYNAMIC_LIBRARY_H

#include <string>

namespace QZ_VRN { namespace platform {

// Loads by name exactly as given, with the loader's default search. Null on
// failure, failure_code filled ("%lu" of GetLastError, or dlerror's text).
void* load_library(const char* name, std::string& failure_code);
// Null when missing; failure_code as for load_library ("%d" of GetLastError).
void* find_symbol(void* module, const char* name, std::string& failure_code);
void free_library(void* module);

}}  // namespace QZ_VRN::platform

#endif
