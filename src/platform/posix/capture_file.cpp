// Only POSIX calls; no policy.
// open(2) with the log file's flags, writev(2) so that a packet's header, its
// bytes and its trailer leave in one call with no copy into a joined buffer.
#include "platform/capture_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "platform/os_seam.h"

namespace QZ_VRN { namespace platform {

namespace {
const size_t kPiecesPerCall = 8;

bool failure(const char* path, const char* reason, std::string& why) {
    why = std::string("cannot create file ") + (path ? path : "(null)") + ": " + reason;
    return false;
}
}  // namespace

bool create_private_file(const char* path, OutputFile& file, std::string& why) {
    file.native = -1;
    why.clear();
    if (!path || !*path) return failure(path, "no file name", why);
    if (os_seam_should_fail(OsCall::open_file)) return failure(path, os_seam_failure_text(), why);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return failure(path, std::strerror(errno), why);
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
