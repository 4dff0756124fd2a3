// Only Win32 calls; no policy.
#include "os_error.h"

#include "windows_api.h"

namespace qlx_os {

std::string os_reason() {
    const DWORD code = GetLastError();
    std::string text = "error " + std::to_string(static_cast<unsigned long>(code));
    char message[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, message, sizeof message, nullptr);
    // The system's messages end in a full stop and CR LF, which would sit
    // in the middle of the caller's sentence.
    while (length > 0 && (message[length - 1] == '\r' || message[length - 1] == '\n' ||
                          message[length - 1] == ' ' || message[length - 1] == '.'))
        --length;
    if (length > 0) text += ": " + std::string(message, length);
    return text;
}

}  // namespace qlx_os
