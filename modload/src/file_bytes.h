// Reads a whole file into memory, with the OS's reason on failure.
#ifndef QLX_MODLOAD_FILE_BYTES_H
#define QLX_MODLOAD_FILE_BYTES_H

#include <cstdint>
#include <string>
#include <vector>

#include "failure.h"

namespace qlx_modload {

Failure read_file_bytes(const std::string& path, std::vector<uint8_t>* bytes);
// The part of a path after its last '/' or '\\'.
std::string base_name(const std::string& path);

}  // namespace qlx_modload

#endif
