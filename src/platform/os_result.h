// One shape for every answer of the OS layer: success, or the OS's own
// error text naming the thing it failed on.
#ifndef QLX_PLATFORM_OS_RESULT_H
#define QLX_PLATFORM_OS_RESULT_H

#include <string>

namespace QZ_VRN { namespace platform {

struct OsResult {
    bool ok = true;
    std::string error;  // empty on success
};

}}  // namespace QZ_VRN::platform

#endif
