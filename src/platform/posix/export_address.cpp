// Only POSIX calls; no policy.
// dlsym on the main program's handle resolves a name in the order the
// dynamic linker resolved the host's own references to it: the program
// first (a non-PIE program's canonical PLT entry is its symbol), then the
// libraries it was started with (a sanitizer runtime's interceptor of the
// same name among them).
#include "platform/export_address.h"

#include <dlfcn.h>

namespace QZ_VRN { namespace platform {

void* host_address_of_export(const char* name, const void* own_address) {
    void* program = dlopen(nullptr, RTLD_LAZY);
    if (program == nullptr) return nullptr;
    void* address = dlsym(program, name);
    dlclose(program);
    return address == own_address ? nullptr : address;
}

}}  // namespace QZ_VRN::platform
