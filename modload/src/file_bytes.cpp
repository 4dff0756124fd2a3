/*
 * Loads a file into one heap block sized by seeking to its end and back. Each failure becomes a
 * Failure carrying the path and the system's reason. The caller must check that result before
 * using the bytes, since a failed read can leave the block allocated and its size set.
 */
#include "file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qlx_modload {

namespace {

Failure file_error(const std::string& path, const char* what, int error) {
    return fail(QLX_MODLOAD_ERR_FILE, path + ": " + what + ": " + std::strerror(error));
}

}  // namespace

Failure read_file_bytes(const std::string& path, FileBytes* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return file_error(path, "cannot open", errno);
    Failure result;
    if (std::fseek(file, 0, SEEK_END) != 0) {
        result = file_error(path, "cannot seek", errno);
    } else {
        const long size = std::ftell(file);
        if (size < 0) {
            result = file_error(path, "cannot tell its size", errno);
        } else if (std::fseek(file, 0, SEEK_SET) != 0) {
            result = file_error(path, "cannot seek", errno);
        } else {
            // Not zeroed first: every byte is read over, or the read fails.
            bytes->size = static_cast<size_t>(size);
            // An empty file still gets a non-null block of length 0, and the read is skipped.
            bytes->data.reset(new uint8_t[bytes->size]);
            if (size != 0 && std::fread(bytes->data.get(), 1, bytes->size, file) != bytes->size)
                result = std::ferror(file) ? file_error(path, "cannot read", errno)
                                           : fail(QLX_MODLOAD_ERR_FILE, path + ": the file shrank while it was read");
        }
    }
    // The errno text is already in result, so closing cannot disturb it.
    std::fclose(file);
    return result;
}

std::string base_name(const std::string& path) {
    // Either separator counts on any platform: "a/b\c.o" gives "c.o", and a path ending in a
    // separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace qlx_modload
