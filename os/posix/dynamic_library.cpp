// Only POSIX calls (the dynamic loader); no policy.
#include "dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qlx_os {

std::string module_file(const void* address) {
    Dl_info info;
    std::string path;
    if (address && dladdr(address, &info) && info.dli_fname && std::strchr(info.dli_fname, '/')) {
        path = info.dli_fname;
    } else {
        // The main program: dladdr names it by argv[0], which may be bare.
        std::vector<char> buffer(4096);
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
        if (n <= 0) return "";
        path.assign(buffer.data(), static_cast<size_t>(n));
    }
    // Absolute, so that what is built from it does not depend on the
    // working directory.
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved)) path = resolved;
    return path;
}

char path_separator() { return '/'; }

const char* library_file_name() { return "libqlx4xx_varp.so"; }

const char* adapter_library_suffix() { return "_io.so"; }

void* load_library(const std::string& path, std::string& why) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* e = dlerror();
        why = e ? e : "dlopen failed";
    }
    return library;
}

void* find_symbol(void* library, const char* name) {
    return library ? dlsym(library, name) : nullptr;
}

void free_library(void* library) {
    if (library) dlclose(library);
}

void keep_module_loaded(const void*) {}

}  // namespace qlx_os
