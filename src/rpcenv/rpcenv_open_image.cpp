// The names a service name stands for: its adapter library, and the firmware
// image file in the library's own directory.
#include <cstdio>
#include <string>

#include "api/module_directory.h"
#include "platform/file_system.h"
#include "rpcenv/rpcenv_open.h"
#include "rpcenv/service_name.h"

namespace QZ_VRN {

std::string adapter_library_name(const char* service_name) {
    return split_service_name(service_name).stem + platform::adapter_library_suffix();
}

FirmwareImageSearch search_firmware_image(const char* service_name, char* path, uint32_t size) {
    if (!path || size == 0) return FirmwareImageSearch::missing;
    path[0] = '\0';
    const std::string stem = split_service_name(service_name).stem;
    std::string cut_stem = stem;
    std::string::size_type family = cut_stem.find("4xx");
    if (family != std::string::npos) cut_stem.erase(family);

    const std::string directory = module_directory();
    const std::string separator(1, platform::path_separator());
    // In order: the stem's own image, the family image, the generic one.
    const std::string candidates[] = {
        directory + separator + stem + ".bin",
        directory + separator + cut_stem + "4xx.bin",
        directory + separator + "qlx4xx.bin",
    };
    for (const std::string& candidate : candidates) {
        // A path cut to fit would name another file; stop rather than fall
        // through to a later candidate the caller did not mean.
        if (candidate.size() >= size) return FirmwareImageSearch::too_long;
        std::FILE* file = std::fopen(candidate.c_str(), "rb");
        if (!file) continue;
        std::fclose(file);
        std::snprintf(path, size, "%s", candidate.c_str());
        return FirmwareImageSearch::found;
    }
    return FirmwareImageSearch::missing;
}

}  // namespace QZ_VRN
