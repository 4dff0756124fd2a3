// Loading libraries, and where a module lies.
#ifndef QLX_OS_DYNAMIC_LIBRARY_H
#define QLX_OS_DYNAMIC_LIBRARY_H

#include <string>

namespace qlx_os {

// dlopen / LoadLibraryA of exactly the path given; null with the loader's
// own text in why.
void* load_library(const std::string& path, std::string& why);
// dlsym / GetProcAddress; null when missing.
void* find_symbol(void* library, const char* name);
void free_library(void* library);

// Keeps the module holding `address` loaded until the process ends
// (Windows: Winsock state that a library's Asio sets up does not survive the
// library being unloaded and loaded again; POSIX: nothing to do).
void keep_module_loaded(const void* address);

// The directory of the module (executable or library) holding `address`,
// without a trailing separator; empty when it cannot be told.
std::string module_directory(const void* address);
// '/' or '\\'.
char path_separator();
// What an adapter library's file name adds to its stem: "_io.so" / "_io.dll".
const char* adapter_library_suffix();

}  // namespace qlx_os

#endif
