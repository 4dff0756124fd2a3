// Paths, the temporary directory, directory creation and the environment.
#ifndef QLX_PLATFORM_FILE_SYSTEM_H
#define QLX_PLATFORM_FILE_SYSTEM_H

#include <string>

namespace QZ_VRN { namespace platform {

// '\\' on Windows, '/' on POSIX.
char path_separator();
// What follows the stem in an adapter library's file name: "_io.dll" or "_io.so".
const char* adapter_library_suffix();

// The user's temporary directory, ending in the separator. Windows:
// GetTempPathA (at most 260 characters). POSIX: $TMPDIR, else /tmp.
bool temp_directory(std::string& path);

// Creates a directory for this user's own files; an existing one is fine.
// POSIX: mode 0700, and an existing directory must be a real directory (not
// a link), owned by the user and writable by nobody else. False with why
// naming the path and the OS's reason; owned_by_another_user, when given,
// tells a directory refused only for its owner from every other refusal.
bool make_private_directory(const std::string& path, std::string& why,
                            bool* owned_by_another_user = nullptr);

// POSIX: the effective user id in decimal, to name a directory of the user's
// own in a temporary directory that users share. Windows: false (the
// temporary directory is the user's own).
bool user_id_text(std::string& id);

// True with the value when the variable is set (an empty value counts as set).
bool environment_variable(const char* name, std::string& value);

// Full file name of the module holding this library's code (found from the
// address of one of its functions). False when the OS cannot say.
bool own_module_file_name(std::string& name);

}}  // namespace QZ_VRN::platform

#endif
