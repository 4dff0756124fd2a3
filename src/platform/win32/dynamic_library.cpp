// Only Win32 calls; no policy.
// Run-time loading (LoadLibraryA, GetProcAddress, FreeLibrary); failure codes are GetLastError's.
#include "platform/dynamic_library.h"

#include <cstdio>

#include "platform/os_seam.h"
#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

// Wraps run-time loading so that a null return comes with GetLastError's number as decimal text,
// while success leaves failure_code empty. An injected failure sets the thread's last error and
// skips the OS call, so it runs through the same formatting as a real one.
void* load_library(const char* name, std::string& failure_code) {
    failure_code.clear();
    if (os_seam_should_fail(OsCall::load_library)) SetLastError(ERROR_ACCESS_DENIED);
    else {
        HMODULE module = LoadLibraryA(name);
        if (module) return reinterpret_cast<void*>(module);
    }
    // Sixteen bytes hold the ten digits of the largest DWORD and the terminator.
    char code[16];
    std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(GetLastError()));
    failure_code = code;
    return nullptr;
}

void* find_symbol(void* module, const char* name, std::string& failure_code) {
    failure_code.clear();
    if (os_seam_should_fail(OsCall::find_symbol)) SetLastError(ERROR_PROC_NOT_FOUND);
    else {
        FARPROC address = GetProcAddress(reinterpret_cast<HMODULE>(module), name);
        if (address) return reinterpret_cast<void*>(address);
    }
    char code[16];
    std::snprintf(code, sizeof code, "%d", static_cast<int>(GetLastError()));
    failure_code = code;
    return nullptr;
}

void free_library(void* module) {
    // Null is skipped, so the result of a failed load can be passed here.
    if (module) FreeLibrary(reinterpret_cast<HMODULE>(module));
}

}}  // namespace QZ_VRN::platform
