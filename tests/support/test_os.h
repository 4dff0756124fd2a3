// The few OS services the tests themselves need (environment, modules,
// standard output, file-name conventions), behind one header so that test
// code stays free of per-OS branches. One file per OS implements it:
// tests/support/posix/test_os.cpp and tests/support/win32/test_os.cpp.
#ifndef QLX_TESTS_SUPPORT_TEST_OS_H
#define QLX_TESTS_SUPPORT_TEST_OS_H

#include <cstdint>
#include <string>

namespace qlx_test {

// Sets a variable where both the OS and the C runtime see it; an empty value
// stays set (and empty), a null value removes the variable.
void set_environment(const char* name, const char* value);
// The variable that names the temporary directory: TMPDIR on POSIX; TMP and
// TEMP on Windows (both set).
void set_temporary_directory(const std::string& path);

// Loads by name with the OS's default search; null on failure.
void* open_module(const std::string& name);
void* module_symbol(void* module, const char* name);
void close_module(void* module);
// True while a module of that file name is loaded in this process.
bool module_loaded(const std::string& file_name);

// Sends standard output (file descriptor 1) to a new file at path; returns
// what restore_stdout needs to put it back.
int redirect_stdout(const std::string& path);
void restore_stdout(int saved);

// For a directory this process cannot remove because a file in it stays
// open until the process ends (the library's process-wide diagnostic log
// is closed only when the library is unloaded, and Windows removes no open
// file): hands the removal to a helper that waits for this process to end.
// False where that is not needed (POSIX removes open files) or when the
// helper cannot be started; why says which.
bool remove_after_exit(const std::string& path, std::string& why);

// The OS's device that swallows what is written: "/dev/null" / "NUL".
const char* null_device();

// Opens an existing file for writing the way a capture writer holds it
// (POSIX: an exclusive flock(2) lock; Windows: a share mode that lets others
// only read), for a test to be that other writer. -1 on failure.
intptr_t hold_for_writing(const std::string& path);
void release_held(intptr_t held);

// How a text-mode line end reaches the disk: "\r\n" on Windows, "\n" on POSIX.
const char* text_line_end();
char path_separator();
// What follows a stem in an adapter library's file name: "_io.dll" / "_io.so".
const char* adapter_suffix();

}  // namespace qlx_test

#endif
