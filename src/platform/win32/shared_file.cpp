// Only Win32 and C runtime calls; no policy.
// _SH_DENYNO lets other processes read and write the file while we hold it;
// a mode without "b" is a text mode, so each LF reaches the disk as CR LF.
#include "platform/shared_file.h"

#include <errno.h>
#include <share.h>

#include "platform/os_seam.h"
#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

std::FILE* open_shared_file(const char* name, const char* mode) {
    if (!name || !mode) return nullptr;
    if (os_seam_should_fail(OsCall::open_file)) {
        errno = EACCES;
        return nullptr;
    }
    return _fsopen(name, mode, _SH_DENYNO);
}

}}  // namespace QZ_VRN::platform
