// Portable: counters only, no OS call.
#include "platform/os_seam.h"

#include <atomic>

namespace QZ_VRN { namespace platform {

namespace {

// Keeps one countdown per kind of OS call. os_seam_fail_call sets it, os_seam_should_fail takes
// one off a non-zero count, and the call that brings it from 1 to 0 fails: armed with 3, two calls
// pass and the third fails. Later calls fail only while tripped and sticky are both set.
struct Arm {
    // Calls of this kind still to pass before the one that fails; 0 = unarmed.
    std::atomic<unsigned> countdown{0};
    std::atomic<bool> sticky{false};
    std::atomic<bool> tripped{false};
};

Arm arms[static_cast<int>(OsCall::count_)];

}  // namespace

void os_seam_fail_call(OsCall kind, unsigned nth, bool and_after) {
    Arm& arm = arms[static_cast<int>(kind)];
    arm.tripped = false;
    arm.sticky = and_after;
    arm.countdown = nth;
}

void os_seam_reset() {
    for (Arm& arm : arms) {
        arm.countdown = 0;
        arm.sticky = false;
        arm.tripped = false;
    }
}

bool os_seam_should_fail(OsCall kind) {
    Arm& arm = arms[static_cast<int>(kind)];
    if (arm.tripped && arm.sticky) return true;
    unsigned left = arm.countdown.load();
    while (left != 0) {
        // A failed exchange reloads left, so racing threads each take a different count.
        if (arm.countdown.compare_exchange_weak(left, left - 1)) {
            if (left == 1) {
                arm.tripped = true;
                return true;
            }
            return false;
        }
    }
    return false;
}

const char* os_seam_failure_text() { return "injected failure"; }

}}  // namespace QZ_VRN::platform
