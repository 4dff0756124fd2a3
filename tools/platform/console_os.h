// The few OS services the console tool needs: loading a library the way a
// host does, its own directory, the temporary directory, the environment.
// One file per OS implements these; the rest of the tool is portable.
#ifndef QLX_CONSOLE_OS_H
#define QLX_CONSOLE_OS_H

#include <string>

namespace qlx_console { namespace os {

// dlopen / LoadLibraryA by the exact name given. Null on failure with the
// loader's own text in error: dlerror, or the GetLastError number with the
// system's message for it.
void* load_library(const std::string& path, std::string& error);
// dlsym / GetProcAddress; null when missing.
void* find_symbol(void* module, const char* name);
void free_library(void* module);

// The file the OS loader takes when the library loads an adapter by its
// bare file name: on POSIX the first in LD_LIBRARY_PATH's directories, else
// the one beside the library (its run path is its own directory); on
// Windows the first found in the loader's search order (this program's
// directory, the system directories, the current directory, PATH). False when there is none; where holds the file or the
// places searched, for messages.
bool adapter_library_location(const std::string& file_name, const std::string& library_directory,
                              std::string& where);

// Where the loader looks for an adapter library, in words.
const char* adapter_search_text();

// Directory of the running executable, without a trailing separator;
// empty when the OS cannot say.
std::string executable_directory();

// '/' or '\\'.
char path_separator();
// File name of the library a host loads: libqlx4xx_varp.so / qlx4xx_varp.dll.
const char* library_file_name();
// What follows the stem in an adapter library's file name: "_io.so" / "_io.dll".
const char* adapter_library_suffix();

// The user's temporary directory as the library sees it, ending in the
// separator: $TMPDIR or /tmp on POSIX, GetTempPathA on Windows.
bool temp_directory(std::string& path);

// Sets a variable of this process's environment so that a library loaded
// into the process reads it (getenv and the OS environment alike).
bool set_environment(const char* name, const char* value);
// True with the value when the variable is set.
bool environment_variable(const char* name, std::string& value);

// Creates a new directory only this user can use, with a unique name
// beginning with prefix, inside parent; its path in path. False with the
// OS's reason in error.
bool make_private_directory(const std::string& parent, const char* prefix, std::string& path,
                            std::string& error);

// Catches what is written to standard output (file descriptor 1, which the
// library's C run time shares) between begin and end, in a temporary file.
// begin flushes stdout first; false (nothing caught, output goes on as
// before) when the descriptor cannot be redirected.
struct StdoutCapture {
    int saved = -1;
    void* file = nullptr;  // FILE*
};
bool begin_stdout_capture(StdoutCapture& capture);
// Restores standard output and gives what was written meanwhile.
std::string end_stdout_capture(StdoutCapture& capture);

// The version resource of a module file ("1.2.3.4"); false when it has none.
bool file_version(const std::string& path, std::string& version);

// Whether the library's log set-up would refuse what stands at path as its
// directory, and why ("it is owned by another user", ...). False when
// nothing is there or it is fit for use. owned_by_another_user tells the
// one refusal the library goes round (see user_suffix).
bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user);
// What the library appends to ".QZ" when another user owns that: "-<uid>"
// on POSIX; empty where it does not go round.
std::string user_suffix();

// Whether a file still open in this process keeps its directory from being
// removed (Windows), so that a library must be unloaded to release its files.
bool open_files_block_removal();

// Whether standard error, where progress lines go, is a terminal (they
// redraw only then).
bool stderr_is_terminal();

}}  // namespace qlx_console::os

#endif
