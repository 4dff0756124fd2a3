// Secret files (token files): read only when nobody else can reach them,
// written new and private. Each answers false with the reason in why.
#ifndef QLX_OS_SECRET_FILE_H
#define QLX_OS_SECRET_FILE_H

#include <string>

namespace qlx_os {

// Reads a secret of at most 4096 bytes. The file must be a regular file
// (a FIFO or a device is refused at once, never waited on); on POSIX one
// that only its owner, this user, may read or write.
bool read_secret_file(const std::string& path, std::string& content, std::string& why);

// Creates a new secret file (never an existing one) only its owner may read
// or write, holding content.
bool write_secret_file(const std::string& path, const std::string& content, std::string& why);

}  // namespace qlx_os

#endif
