// Only Win32 calls (the module loader); no policy.
#include "dynamic_library.h"

#include "os_error.h"
#include "windows_api.h"

namespace qlx_os {

std::string module_file(const void* address) {
    HMODULE module = nullptr;  // the program's own, when address is null
    if (address && !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                           GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                       static_cast<LPCSTR>(address), &module))
        return "";
    char path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameA(module, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    return std::string(path, n);
}

char path_separator() { return '\\'; }

const char* library_file_name() { return "qlx4xx_varp.dll"; }

const char* adapter_library_suffix() { return "_io.dll"; }

void* load_library(const std::string& path, std::string& why) {
    HMODULE m = LoadLibraryA(path.c_str());
    if (!m) {
        const bool wrong_machine = GetLastError() == ERROR_BAD_EXE_FORMAT;
        why = os_reason();
        // The system's message names the file as an insert it does not fill.
        const size_t insert = why.find("%1");
        if (insert != std::string::npos) why.replace(insert, 2, path);
        // The one code users meet most, spelt out.
        if (wrong_machine)
            why += " (not a 32-bit Windows DLL: a 64-bit build or a library of another system)";
    }
    return reinterpret_cast<void*>(m);
}

void* find_symbol(void* library, const char* name) {
    if (!library) return nullptr;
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
