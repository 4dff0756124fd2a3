// The log settings' texts (BRQ_LOG_ENABLE, BRQ_LOG_MASK) through their
// conversions: a value or uString::error, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/source/source_utilities/uString.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An environment value is a terminated text: stop at the first zero.
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t length = zero ? size_t(zero - data) : size;
    char* text = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(text, data, length);
    text[length] = '\0';
    try {
        QZ_VRN::uString::ToBoolean(text);
    } catch (const QZ_VRN::uString::error&) {
    }
    try {
        QZ_VRN::uString::ToNumeric(text);
    } catch (const QZ_VRN::uString::error&) {
    }
    std::free(text);
    return 0;
}
