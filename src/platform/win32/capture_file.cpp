// Only Win32 calls; no policy.
// CreateFileA and WriteFile on a handle kept in the descriptor's place; others
// may read the file while it is written (a viewer following the capture), but
// the share mode keeps out a second writer. GetFileType refuses a pipe or a
// device, whose writes may wait for a reader.
#include "platform/capture_file.h"

#include <cstdio>

#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

namespace {

std::string error_text(DWORD error) {
    char text[32];
    std::snprintf(text, sizeof text, "error code %lu", static_cast<unsigned long>(error));
    return text;
}

HANDLE handle_of(OutputFile file) { return reinterpret_cast<HANDLE>(file.native); }

// WriteFile takes at most a DWORD at a time.
bool write_all(HANDLE handle, const char* data, size_t size) {
    while (size > 0) {
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}
}  // namespace

bool open_private_file(const char* path, OutputFile& file, std::string& why) {
    // Opened, not made anew: only a file on disk, held by this writer
    // alone, is emptied, as on POSIX.
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return capture_file_failure(path, "in use by another process", why);
        return capture_file_failure(path, error_text(error).c_str(), why);
    }
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return capture_file_failure(path, "not a regular file", why);
    }
    if (!SetEndOfFile(handle)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        return capture_file_failure(path, error_text(error).c_str(), why);
    }
    file.native = reinterpret_cast<intptr_t>(handle);
    return true;
}

bool write_pieces(OutputFile file, const WritePiece* pieces, size_t count) {
    if (!file.is_open()) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!write_all(handle_of(file), static_cast<const char*>(pieces[i].data), pieces[i].size))
            return false;
    }
    return true;
}

void close_output_file(OutputFile& file) {
    if (file.is_open()) CloseHandle(handle_of(file));
    file.native = -1;
}

uint64_t wall_clock_microseconds() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns from 1601; the Unix epoch is 11644473600 s later.
    const uint64_t kEpochTicks = 116444736000000000ull;
    return ticks < kEpochTicks ? 0 : (ticks - kEpochTicks) / 10u;
}

}}  // namespace QZ_VRN::platform
