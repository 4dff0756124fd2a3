// Reads a whole file into memory, with the OS's reason on failure.
#ifndef QLX_MODLOAD_FILE_BYTES_H
#define QLX_MODLOAD_FILE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "failure.h"

namespace qlx_modload {

// A file's bytes, owned and writable: the loader relocates a module's
// sections inside them rather than in a copy.
struct FileBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
};

Failure read_file_bytes(const std::string& path, FileBytes* bytes);
// The part of a path after its last '/' or '\\'.
std::string base_name(const std::string& path);

}  // namespace qlx_modload

#endif
