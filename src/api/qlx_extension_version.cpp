// The run-time version call: a host compares it with the header it was
// built with, as zlib, libusb and libuv hosts do.
#include "qlx4xx_varp_ext.h"

extern "C" QLX_API uint32_t QLX_CALL qlx_version(const char** text) {
    // The build refuses a header whose macros disagree with the project's
    // version, so these are the library's own.
    if (text) *text = QLX4XX_VARP_VERSION_STRING;
    return QLX4XX_VARP_VERSION_NUMBER;
}
