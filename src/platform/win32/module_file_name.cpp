// Only Win32 calls; no policy.
// GetModuleFileNameA tells a cut name only by filling the buffer: the
// result equals the size (with or without a terminator, depending on the
// Windows version). A result below the size is the whole name.
#include "platform/win32/module_file_name.h"

#include <new>

namespace QZ_VRN { namespace platform {

namespace {
// A path has at most 32767 UTF-16 units; as ANSI text up to two bytes each.
const DWORD LARGEST_NAME_BUFFER = 2 * 32768;
}  // namespace

bool module_file_name(HMODULE module, std::string& name, DWORD first_size) {
    name.clear();
    try {
        std::string buffer;
        DWORD size = first_size < 2 ? 2 : first_size;
        for (;;) {
            if (size > LARGEST_NAME_BUFFER) size = LARGEST_NAME_BUFFER;
            buffer.resize(size);
            DWORD length = GetModuleFileNameA(module, &buffer[0], size);
            if (length == 0) return false;
            if (length < size) {
                buffer.resize(length);
                name.swap(buffer);
                return true;
            }
            if (size == LARGEST_NAME_BUFFER) return false;
            size *= 2;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}}  // namespace QZ_VRN::platform
