// Only Win32 calls; no policy.
#include "library_search.h"

#include "dynamic_library.h"
#include "environment.h"
#include "windows_api.h"

namespace qlx_os {

namespace {

// The loader's search order for a DLL named without a path.
std::vector<std::string> loader_places(const std::string& program) {
    std::vector<std::string> places;
    if (!program.empty()) places.push_back(program);
    char buffer[MAX_PATH + 1];
    UINT length = GetSystemDirectoryA(buffer, MAX_PATH);
    // When the buffer is too small these calls return the size needed instead of the length
    // written, so a result of MAX_PATH or more means the buffer holds no usable path, and the
    // place is left out.
    if (length > 0 && length < MAX_PATH) places.push_back(std::string(buffer, length));
    length = GetWindowsDirectoryA(buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) places.push_back(std::string(buffer, length));
    const DWORD current = GetCurrentDirectoryA(MAX_PATH, buffer);
    if (current > 0 && current < MAX_PATH) places.push_back(std::string(buffer, current));
    std::string path_variable;
    // Empty PATH entries are dropped; the caller calls back() on each place, which needs at least
    // one character.
    if (environment_variable("PATH", path_variable))
        for (const std::string& entry : search_path_entries(path_variable, ';'))
            if (!entry.empty()) places.push_back(entry);
    return places;
}

}  // namespace

// On true, where is the path of the library; on false it is a phrase listing the places searched,
// for use in a message. The unnamed parameter plays no part here.
bool adapter_library_location(const std::string& file_name, const std::string&,
                              std::string& where) {
    // A module of that name already in the process is the one taken.
    char buffer[MAX_PATH + 1];
    // GetModuleHandleA adds no reference, so there is nothing to free. If the module's path cannot
    // be had, the search below still runs.
    HMODULE loaded = GetModuleHandleA(file_name.c_str());
    if (loaded) {
        const DWORD got = GetModuleFileNameA(loaded, buffer, MAX_PATH);
        if (got > 0 && got < MAX_PATH) {
            where.assign(buffer, got);
            return true;
        }
    }
    const std::string program = executable_directory();
    for (const std::string& place : loader_places(program)) {
        std::string candidate = place;
        // The system directory comes without a final separator, while a drive's root such as "C:\"
        // already has one.
        if (candidate.back() != '\\' && candidate.back() != '/') candidate += '\\';
        candidate += file_name;
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES) {
            where = candidate;
            return true;
        }
    }
    where = file_name + " in " + (program.empty() ? std::string("this program's directory") : program) +
            ", the system directories, the current directory or PATH";
    return false;
}

const char* adapter_search_text() {
    return "and Windows looks in this program's directory first, then the system "
           "directories, the current directory and PATH";
}

}  // namespace qlx_os
