// Only POSIX calls; no policy.
// dlopen's loader reports failures as text, so that text stands where the
// Windows build puts GetLastError's number.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include "platform/os_seam.h"

namespace QZ_VRN { namespace platform {

namespace {
std::string last_dl_error(const char* fallback) {
    const char* text = dlerror();
    return text ? std::string(text) : std::string(fallback);
}
}  // namespace

void* load_library(const char* name, std::string& failure_code) {
    failure_code.clear();
    if (os_seam_should_fail(OsCall::load_library)) {
        failure_code = std::string(name) + ": " + os_seam_failure_text();
        return nullptr;
    }
    dlerror();
    // RTLD_LOCAL: an adapter's symbols must not satisfy anyone else's references.
    void* module = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!module) failure_code = last_dl_error("dlopen failed");
    return module;
}

void* find_symbol(void* module, const char* name, std::string& failure_code) {
    failure_code.clear();
    if (os_seam_should_fail(OsCall::find_symbol)) {
        failure_code = std::string(name) + ": " + os_seam_failure_text();
        return nullptr;
    }
    dlerror();
    void* address = dlsym(module, name);
    if (!address) failure_code = last_dl_error("symbol has a null address");
    return address;
}

void free_library(void* module) {
    if (module) dlclose(module);
}

}}  // namespace QZ_VRN::platform
