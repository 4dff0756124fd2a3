// What the host library's log set-up makes of a directory, told the same
// way from outside it, and what the OS lets a program do with open files.
#ifndef QLX_OS_FILE_SYSTEM_H
#define QLX_OS_FILE_SYSTEM_H

#include <string>

namespace qlx_os {

// Whether the library would refuse what stands at path as its log
// directory, and why ("it is owned by another user", ...). False when
// nothing is there or it is fit for use. owned_by_another_user tells the
// one refusal the library goes round (see user_suffix).
bool directory_refused(const std::string& path, std::string& why, bool& owned_by_another_user);
// What the library appends to ".QZ" when another user owns that: "-<uid>"
// on POSIX; empty where it does not go round.
std::string user_suffix();

// Whether a file still open in this process keeps its directory from being
// removed (Windows), so that a library must be unloaded to release its files.
bool open_files_block_removal();

}  // namespace qlx_os

#endif
