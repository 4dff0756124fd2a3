// A private output file written in whole pieces straight from the caller's
// buffers, and the wall clock in microseconds: what the traffic capture
// needs from the OS.
#ifndef QLX_PLATFORM_CAPTURE_FILE_H
#define QLX_PLATFORM_CAPTURE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace QZ_VRN { namespace platform {

// An open output file; the native descriptor or handle, -1 when none.
struct OutputFile {
    intptr_t native = -1;
    bool is_open() const { return native != -1; }
};

// One piece of a gathered write.
struct WritePiece {
    const void* data;
    size_t size;
};

// Creates or empties the file for this user's writing only. POSIX: mode
// 0600, a symbolic link at the last component is refused, as for the log.
// Passes the seam's open_file. False with why naming the path and the reason.
bool create_private_file(const char* path, OutputFile& file, std::string& why);
// Writes every piece, in order, to the end of what was written so far.
// False (nothing more can be said about the file) when the OS refuses.
bool write_pieces(OutputFile file, const WritePiece* pieces, size_t count);
void close_output_file(OutputFile& file);

// The per-OS half of create_private_file, once the name is known to be
// there and the seam has let the open through; failures through
// capture_file_failure.
bool open_private_file(const char* path, OutputFile& file, std::string& why);
// "cannot create file PATH: REASON" in why; false.
bool capture_file_failure(const char* path, const char* reason, std::string& why);

// Microseconds since 1970-01-01 00:00 UTC.
uint64_t wall_clock_microseconds();

}}  // namespace QZ_VRN::platform

#endif
