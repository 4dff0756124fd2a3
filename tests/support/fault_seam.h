// Arms the platform's fault seam for the length of one scope, so a test that
// fails an OS call cannot leave the seam armed for the code after it.
//   qlx_test::FailOsCall fail(QZ_VRN::platform::OsCall::open_file, 2);
// fails the second file open from here on; the seam is disarmed at scope end.
// Link qlx_support (or a layer above it): the shared library's own copy of
// the seam is not reachable from outside.
#ifndef QLX_TESTS_FAULT_SEAM_H
#define QLX_TESTS_FAULT_SEAM_H

#include "platform/os_seam.h"

namespace qlx_test {

class FailOsCall {
public:
    FailOsCall(QZ_VRN::platform::OsCall kind, unsigned nth, bool and_after = false) {
        QZ_VRN::platform::os_seam_fail_call(kind, nth, and_after);
    }
    ~FailOsCall() { QZ_VRN::platform::os_seam_reset(); }
    FailOsCall(const FailOsCall&) = delete;
    FailOsCall& operator=(const FailOsCall&) = delete;
};

}  // namespace qlx_test

#endif
