// The console's capture reader (qlx_console decode) on any bytes: it answers
// a file or a reason, never reads outside the input, and what it accepts
// holds together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact heap copy, so any read past the end is caught.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (size) std::memcpy(copy, data, size);
    qlx_console::CaptureFile file;
    std::string error;
    const bool read = qlx_console::read_capture(copy, size, file, error);
    if (read == !error.empty()) __builtin_trap();
    if (read) {
        for (const qlx_console::CapturePacket& packet : file.packets) {
            if (packet.interface_id >= file.interfaces.size()) __builtin_trap();
            if (packet.offset >= size || packet.bytes.size() > size) __builtin_trap();
            if (packet.valid_header && packet.bytes.size() != packet.length) __builtin_trap();
        }
    }
    std::free(copy);
    return 0;
}
