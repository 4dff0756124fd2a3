// One shape for every answer of the OS layer: success, or the OS's own
// error text naming the thing it failed on.
#ifndef QLX_PLATFORM_OS_RESULT_H
#define QLX_PLATFORM_OS_RESULT_H

#include <string>

namespace QZ_VRN { namespace platform {

struct OsResult {
    bool ok = true;
    std::string error;  // empty on success
    // make_private_directory only: refused because another user owns the
    // directory (the one refusal a user can get round with a name of his own).
    bool owned_by_another_user = false;
};

}}  // namespace QZ_VRN::platform

#endif
