// A file only this user can reach, in a directory of its own made for it
// under the temporary directory; both go away with remove(). The names are
// portable (private_file.cpp); making, writing and removing are per OS.
#ifndef QLX_OS_PRIVATE_FILE_H
#define QLX_OS_PRIVATE_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx_os {

// The longest name private_file_name gives.
const size_t MAX_PRIVATE_FILE_NAME = 64;
// The name an uploaded file is stored under: "image-" and the sent name's
// last path part with every character but letters, digits, '.', '_' and
// '-' made '_' (at most MAX_PRIVATE_FILE_NAME in all; "image.bin" when
// nothing is left), so a peer cannot name a device, a stream or a path.
std::string private_file_name(const std::string& sent);

// What every private directory's name begins with.
constexpr char PRIVATE_DIRECTORY_STEM[] = "qlx_probe_server.";
// The start of this process's private directories' names: the stem, this
// process's id and a dot, so a later server can tell whose they are.
std::string private_directory_prefix();
// The process id in a private directory's name; false for any other name.
bool stale_private_directory_pid(const std::string& name, unsigned long& pid);
// Removes the private directories, with what an upload left in them, of
// this user's servers that no longer run; how many. `why` names the first
// that could not be removed.
size_t remove_stale_private_directories(std::string& why);

// The per-OS half of that.
namespace private_files {
// The temporary directory, ending in the separator, and the names in it of
// this user's own directories (never a link) whose names begin with the
// stem. False with why set when it cannot be listed.
bool own_server_directories(std::string& base, std::vector<std::string>& names, std::string& why);
bool process_running(unsigned long pid);
// Removes the directory with the plain files an upload leaves in it; a
// directory holding anything else stays.
bool remove_private_directory(const std::string& directory);
}  // namespace private_files

class PrivateFile {
public:
    PrivateFile() = default;
    ~PrivateFile() { remove(); }
    PrivateFile(const PrivateFile&) = delete;
    PrivateFile& operator=(const PrivateFile&) = delete;

    // Creates directory and file (never opening an existing one), the file
    // named by private_file_name(name).
    bool create(const std::string& name, std::string& why);
    bool write(const uint8_t* data, size_t size, std::string& why);
    // Ends writing; the file stays until remove().
    bool close(std::string& why);
    void remove();
    const std::string& path() const { return path_; }
    bool open() const { return handle_ != invalid_handle(); }

private:
    static intptr_t invalid_handle();
    std::string directory_;
    std::string path_;
    intptr_t handle_ = invalid_handle();
};

}  // namespace qlx_os

#endif
