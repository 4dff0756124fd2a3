// Only Win32 calls (the module loader); no policy.
#include "dynamic_library.h"

#include "os_error.h"
#include "windows_api.h"

namespace qlx_os {

std::string module_directory(const void* address) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &module))
        return "";
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    std::string s(path, n);
    const size_t slash = s.find_last_of("\\/");
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

char path_separator() { return '\\'; }

const char* adapter_library_suffix() { return "_io.dll"; }

void* load_library(const std::string& path, std::string& why) {
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) why = os_text("LoadLibrary " + path);
    return reinterpret_cast<void*>(m);
}

void* find_symbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void free_library(void* library) {
    if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void keep_module_loaded(const void* address) {
    HMODULE ignored = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       static_cast<LPCSTR>(address), &ignored);
}

}  // namespace qlx_os
