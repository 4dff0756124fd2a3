/*
 * Wraps one stdio stream; opening, writing, flushing and closing each take guard_, and open_
 * changes together with stream_ under it.
 */
#include "common/source/source_utilities/uFile.h"

#include "platform/shared_file.h"

namespace QZ_VRN {

uFile::uFile() : open_(false), mode_(nullptr), stream_(nullptr) {}

uFile::~uFile() { Close(); }

bool uFile::Open(const char* name, const char* mode) {
    uMutexHold hold(guard_);
    if (name) name_ = name;
    mode_ = mode;
    // Reopening must not leak the stream already held.
    if (stream_) std::fclose(stream_);
    // A null name reuses the stored one and a null mode means reading. The previous stream is
    // already closed here, so a failed open leaves the object closed.
    stream_ = platform::open_shared_file(name_.c_str(), mode ? mode : "r");
    open_ = stream_ != nullptr;
    return open_;
}

bool uFile::Close() {
    uMutexHold hold(guard_);
    if (!stream_) return false;
    std::fclose(stream_);
    stream_ = nullptr;
    open_ = false;
    return true;
}

bool uFile::IsOpen() const { return open_; }

size_t uFile::Write(const void* bytes, size_t count) {
    uMutexHold hold(guard_);
    if (!open_ || !bytes) return 0;
    return std::fwrite(bytes, 1, count, stream_);
}

bool uFile::Flush() {
    uMutexHold hold(guard_);
    if (!open_) return false;
    return std::fflush(stream_) == 0;
}

}  // namespace QZ_VRN
