// Loading libraries, and where a module lies.
#ifndef QLX_OS_DYNAMIC_LIBRARY_H
#define QLX_OS_DYNAMIC_LIBRARY_H

#include <string>

namespace qlx_os {

// dlopen / LoadLibraryA of exactly the path given; null with the loader's
// own text in why: dlerror, or "error N: " and the system's message (for a
// DLL of another machine, what that means).
void* load_library(const std::string& path, std::string& why);
// dlsym / GetProcAddress; null when missing or when library is null (a
// null handle to dlsym would search the whole process instead).
void* find_symbol(void* library, const char* name);
void free_library(void* library);

// Keeps the module holding `address` loaded until the process ends
// (Windows: Winsock state that a library's Asio sets up does not survive the
// library being unloaded and loaded again; POSIX: nothing to do).
void keep_module_loaded(const void* address);

// The directory of the module (executable or library) holding `address`,
// or of the running program when it is null, without a trailing separator;
// empty when it cannot be told. The finding is per OS, the cut at the last
// separator portable (dynamic_library.cpp).
std::string module_directory(const void* address);
// The running program's directory, as module_directory(nullptr).
std::string executable_directory();
// The per-OS half: the full path of that module's file; empty when the OS
// cannot say.
std::string module_file(const void* address);
// '/' or '\\'.
char path_separator();
// File name of the library a host loads: libqlx4xx_varp.so / qlx4xx_varp.dll.
const char* library_file_name();
// What an adapter library's file name adds to its stem: "_io.so" / "_io.dll".
const char* adapter_library_suffix();

}  // namespace qlx_os

#endif
