// The core of a build without Unicorn: every call answers that there is none.
#include "core_engine.h"
#include "qlx770_sim.h"

namespace qsim {

bool core_engine_available() { return false; }

CoreResult run_on_core(const Image&, TargetMemory&, const CoreCall&) {
    return CoreResult{QSIM_CORE_UNAVAILABLE, 0, 0};
}

}  // namespace qsim
