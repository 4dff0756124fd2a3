// The portable half of the capture file: the checks every OS makes before
// it opens, and the one shape of a failure.
#include "platform/capture_file.h"

#include "platform/os_seam.h"

namespace QZ_VRN { namespace platform {

bool capture_file_failure(const char* path, const char* reason, std::string& why) {
    why = std::string("cannot create file ") + (path ? path : "(null)") + ": " + reason;
    return false;
}

bool create_private_file(const char* path, OutputFile& file, std::string& why) {
    file.native = -1;
    why.clear();
    if (!path || !*path) return capture_file_failure(path, "no file name", why);
    if (os_seam_should_fail(OsCall::open_file))
        return capture_file_failure(path, os_seam_failure_text(), why);
    return open_private_file(path, file, why);
}

}}  // namespace QZ_VRN::platform
