// What the library learns about its own file when it is attached to a
// process: the directory the firmware images lie in, and the default main
// name of EMU_connect.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "api/module_directory.h"
#include "platform/file_system.h"
#include "platform/process_attach.h"

namespace QZ_VRN {

namespace {

// Written at attach, while the OS holds its loader lock, before any export
// can run.
const char* attached_directory = ".";
const char* attached_main_name = nullptr;

const uint32_t MODULE_DIRECTORY_QUERY_SIZE = 4096;

}  // namespace

namespace platform {

void on_process_attach(const char* module_file_name) {
    // Set whatever the file name tells: the OS gives loaded libraries full
    // names, and a name without a directory still leaves EMU_connect usable.
    attached_main_name = "qlx770.out";
    if (!module_file_name) return;
    size_t length = std::strlen(module_file_name);
    // Backwards from the last character down to the second: a separator
    // ends the directory before it, a drive colon is kept with it.
    for (size_t i = length; i-- > 1;) {
        char c = module_file_name[i];
        if (c == '/' || c == '\\' || c == ':') {
            size_t keep = c == ':' ? i + 1 : i;
            char* directory = static_cast<char*>(std::malloc(keep + 1));
            if (!directory) return;
            std::memcpy(directory, module_file_name, keep);
            directory[keep] = '\0';
            attached_directory = directory;
            return;
        }
    }
}

}  // namespace platform

const char* default_main_name() { return attached_main_name; }

bool query_module_directory(char* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    std::string directory;
    if (platform::own_module_file_name(directory)) {
        std::string::size_type last = directory.rfind(platform::path_separator());
        if (last != std::string::npos) directory.erase(last);
    } else {
        directory = ".";
    }
    if (directory.size() >= size) return false;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return true;
}

const char* module_directory() {
    // Never destroyed: a connect made from an exit handler still reads it.
    alignas(std::string) static unsigned char storage[sizeof(std::string)];
    static std::string& copy = *new (storage) std::string(attached_directory);
    // "." means the attach could not tell; ask again each time until known.
    if (copy == ".") {
        char buffer[MODULE_DIRECTORY_QUERY_SIZE];
        if (query_module_directory(buffer, sizeof buffer)) copy = buffer;
    }
    return copy.c_str();
}

}  // namespace QZ_VRN
