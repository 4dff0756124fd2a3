// Only Win32 calls; no policy.
// Paths, GetTempPathA, CreateDirectoryA, the environment block and the module's own file name.
#include "platform/file_system.h"

#include <cstdio>

#include "platform/os_seam.h"
#include "platform/win32/module_file_name.h"
#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

// Answers the same path, directory and environment questions through Win32 calls. Results go into
// the caller's string, which is cleared at the start, and a directory failure carries the numeric
// error code instead of a system message. The seam is asked before the temporary path is read or a
// directory is created.
char path_separator() { return '\\'; }

const char* adapter_library_suffix() { return "_io.dll"; }

bool temp_directory(std::string& path) {
    path.clear();
    if (os_seam_should_fail(OsCall::temp_path)) return false;
    char buffer[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    // On success the length leaves out the terminator; a larger value is the size needed, with
    // nothing usable in the buffer. GetTempPathA ends the path in a backslash itself.
    if (length == 0 || length > MAX_PATH) return false;
    path.assign(buffer, length);
    return true;
}

namespace {
bool failure(const std::string& path, DWORD code, std::string& why) {
    char text[32];
    std::snprintf(text, sizeof text, "error code %lu", static_cast<unsigned long>(code));
    why = "cannot create directory " + path + ": " + text;
    return false;
}
}  // namespace

bool make_private_directory(const std::string& path, std::string& why,
                            bool* owned_by_another_user) {
    why.clear();
    // The temporary directory is the user's own: no other owner to find.
    if (owned_by_another_user) *owned_by_another_user = false;
    if (os_seam_should_fail(OsCall::make_directory))
        return failure(path, ERROR_ACCESS_DENIED, why);
    if (CreateDirectoryA(path.c_str(), nullptr)) return true;
    DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
        // The same error is given when a plain file has the name, so the attributes decide. A file
        // falls through to failure with the code saved before this call.
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    return failure(path, code, why);
}

bool user_id_text(std::string& id) {
    id.clear();
    return false;
}

bool environment_variable(const char* name, std::string& value) {
    value.clear();
    if (!name) return false;
    char small[512];
    // A variable set to an empty value also gives length 0. Clearing the last error keeps an older
    // not-found code from making it look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableA(name, small, sizeof small);
    if (length == 0) return GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    // A value of 511 characters returns 511 and fits; one of 512 returns 513 and takes the second
    // call.
    if (length < sizeof small) {
        value.assign(small, length);
        return true;
    }
    // Too long for the small buffer: length is the size needed, terminator included.
    std::string big(length, '\0');
    DWORD copied = GetEnvironmentVariableA(name, &big[0], length);
    // The variable may have grown between the two calls; value then stays empty.
    if (copied == 0 || copied >= length) return false;
    big.resize(copied);
    value = big;
    return true;
}

bool own_module_file_name(std::string& name) {
    name.clear();
    MEMORY_BASIC_INFORMATION memory;
    if (VirtualQuery(reinterpret_cast<const void*>(&own_module_file_name), &memory,
                     sizeof memory) == 0)
        return false;
    // For code in a loaded module, the allocation base is the image base, which is the module's
    // handle.
    return module_file_name(static_cast<HMODULE>(memory.AllocationBase), name);
}

}}  // namespace QZ_VRN::platform
