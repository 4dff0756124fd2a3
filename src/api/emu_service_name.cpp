// Turning a caller's emulator name and main name into a service name, and a
// device number into an emulator name.
#include <cstdio>
#include <cstring>
#include <string>

#include "api/emu_internal.h"
#include "common/source/source_utilities/uPrint.h"

namespace QZ_VRN {

namespace {

// Only ASCII capitals: emulator names are device paths, and a locale must
// not decide which bytes change.
std::string ascii_lower(const char* text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool compose_service_name(const char* emuname, const char* mainname, char* service_name,
                          uint32_t size) {
    if (!emuname || !mainname || !service_name || size == 0) return false;
    std::string stem = ascii_lower(mainname);
    std::string::size_type out_suffix = stem.find(".out");
    if (out_suffix != std::string::npos) stem.erase(out_suffix);

    std::string key = ascii_lower(emuname);
    std::string::size_type at = key.find(stem);
    if (at == std::string::npos) {
        library_print("Invalid or unexpected parameter value: %s=%s, %s=%s\n", "emuname", emuname,
                      "mainname", mainname);
        return false;
    }
    const char* tail = key.c_str() + at + stem.size();
    int written = std::snprintf(service_name, size, "%s:%s", stem.c_str(), tail);
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        // A cut name would open some other service (and name another log
        // file): refuse it instead.
        service_name[0] = '\0';
        library_print("Service name longer than %lu characters: %s=%s, %s=%s\n",
                      static_cast<unsigned long>(size - 1), "emuname", emuname, "mainname",
                      mainname);
        return false;
    }
    return true;
}

bool emulator_name_of_device(int32_t number, char* buffer, uint32_t size) {
    if (!buffer || size == 0) return false;
    // Two backslashes, a dot, a backslash: the Windows device namespace.
    int written = std::snprintf(buffer, size, "%s%s.%sQLX770%d", "\\", "\\", "\\",
                                static_cast<int>(number));
    if (written < 0 || static_cast<uint32_t>(written) >= size) {
        buffer[0] = '\0';
        return false;
    }
    return true;
}

}  // namespace QZ_VRN
