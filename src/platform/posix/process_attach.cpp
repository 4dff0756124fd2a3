// Only POSIX calls; no policy. The load-time entry point of the shared
// library: tells the connection layer the library's own file name.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include "platform/process_attach.h"

namespace {

// Runs when the dynamic loader maps the library, before any export can be
// called, like a DLL's process attach.
__attribute__((constructor)) void qlx_process_attach() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&qlx_process_attach), &info) == 0 || !info.dli_fname ||
        !*info.dli_fname) {
        QZ_VRN::platform::on_process_attach(nullptr);
        return;
    }
    // dladdr gives the name the library was opened by, which may be relative;
    // Windows gives a full path, and so do we where the file can be resolved.
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        QZ_VRN::platform::on_process_attach(resolved);
    else
        QZ_VRN::platform::on_process_attach(info.dli_fname);
}

}  // namespace
