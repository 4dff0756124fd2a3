// The firmware version gate of the first connect: "<words> <a.b.c.d>".
#include <cstdlib>
#include <cstring>

#include "api/emu_internal.h"

namespace QZ_VRN {

bool packed_firmware_version(const char* text, uint32_t* packed) {
    *packed = 0;
    if (!text) return false;
    const char* space = std::strrchr(text, ' ');
    if (!space) return false;
    // Up to four pieces cut at the first three dots; strtol never takes a
    // dot, so reading each piece from its start stops where the piece ends,
    // and a fourth piece with more dots in it reads only up to the first.
    long pieces[4] = {0, 0, 0, 0};
    const char* piece = space + 1;
    for (int i = 0; i < 4 && piece; ++i) {
        pieces[i] = std::strtol(piece, nullptr, 0);
        const char* dot = i < 3 ? std::strchr(piece, '.') : nullptr;
        piece = dot ? dot + 1 : nullptr;
    }
    *packed = (static_cast<uint32_t>(pieces[0] & 0xFF) << 24) |
              (static_cast<uint32_t>(pieces[1] & 0xFF) << 16) |
              (static_cast<uint32_t>(pieces[2] & 0xFF) << 8) |
              static_cast<uint32_t>(pieces[3] & 0xFF);
    return true;
}

bool firmware_version_accepted(const char* text) {
    uint32_t packed = 0;
    return packed_firmware_version(text, &packed) && packed >= EMU_MIN_FIRMWARE_VERSION;
}

}  // namespace QZ_VRN
