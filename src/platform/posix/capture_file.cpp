// Only POSIX calls; no policy.
// open(2) with the log file's flags and O_NONBLOCK (a FIFO must not hold the
// open), fstat(2) for the file's kind, flock(2) against a second writer, and
// writev(2) so that a packet's header, its bytes and its trailer leave in one
// call with no copy into a joined buffer.
#include "platform/capture_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>


namespace QZ_VRN { namespace platform {

namespace {
const size_t kPiecesPerCall = 8;
const char* const kNotRegular = "not a regular file";
const char* const kInUse = "in use by another process";

}  // namespace

bool open_private_file(const char* path, OutputFile& file, std::string& why) {
    // Not truncated at the open: the file may be another writer's, and only
    // a regular file held by this writer alone is emptied.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    // ENXIO: a FIFO nobody reads, or a socket or device without its other end.
    if (fd < 0 && errno == ENXIO) return capture_file_failure(path, kNotRegular, why);
    if (fd < 0) return capture_file_failure(path, std::strerror(errno), why);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return capture_file_failure(path, kNotRegular, why);
    }
    // The lock belongs to this open file, so it holds against any other
    // process, and against another open in this one, as a Windows share
    // mode does. A file system without locks still captures, unguarded.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        close(fd);
        return capture_file_failure(path, kInUse, why);
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        return capture_file_failure(path, std::strerror(error), why);
    }
    file.native = fd;
    return true;
}

bool write_pieces(OutputFile file, const WritePiece* pieces, size_t count) {
    if (!file.is_open() || count > kPiecesPerCall) return false;
    iovec vector[kPiecesPerCall];
    size_t left = 0;
    for (size_t i = 0; i < count; ++i) {
        vector[i].iov_base = const_cast<void*>(pieces[i].data);
        vector[i].iov_len = pieces[i].size;
        left += pieces[i].size;
    }
    // A short write leaves the rest for the next round, from where it stopped.
    iovec* next = vector;
    size_t pieces_left = count;
    while (left > 0) {
        ssize_t written =
            writev(static_cast<int>(file.native), next, static_cast<int>(pieces_left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) return false;
        size_t done = static_cast<size_t>(written);
        left -= done;
        while (pieces_left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --pieces_left;
        }
        if (pieces_left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

void close_output_file(OutputFile& file) {
    if (file.is_open()) close(static_cast<int>(file.native));
    file.native = -1;
}

uint64_t wall_clock_microseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000u +
           static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}}  // namespace QZ_VRN::platform
