// The firmware version text as the probe reports it, through the gate's
// parser: any bytes, cut where the 128-byte buffer of the gate cuts them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/emu_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The adapter writes a terminated text; the gate reads at most 127
    // characters of it. An exact heap copy shows any read past the end.
    const size_t length = size < QZ_VRN::EMU_FIRMWARE_VERSION_TEXT_SIZE - 1
                              ? size
                              : QZ_VRN::EMU_FIRMWARE_VERSION_TEXT_SIZE - 1;
    char* text = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(text, data, length);
    text[length] = '\0';
    uint32_t packed = 0;
    const bool parsed = QZ_VRN::packed_firmware_version(text, &packed);
    const bool accepted = QZ_VRN::firmware_version_accepted(text);
    // The gate and the parser agree; no space means no version at all.
    if (accepted != (parsed && packed >= EMU_MIN_FIRMWARE_VERSION)) __builtin_trap();
    if (parsed != (std::strchr(text, ' ') != nullptr)) __builtin_trap();
    std::free(text);
    return 0;
}
