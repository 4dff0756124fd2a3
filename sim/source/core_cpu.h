// The processors the core object can emulate, by the names images use.
#ifndef QSIM_CORE_CPU_H
#define QSIM_CORE_CPU_H

#include <string>

namespace qsim {

struct CoreCpu {
    const char* name;  // "cortex-m3", ...
    // M profile: Thumb only, calls start in Thumb state; otherwise the core
    // starts in the state the function address's bit 0 gives.
    bool m_profile;
    // A RISC-V RV32 core (Unicorn's RV32 with every standard extension);
    // m_profile is then meaningless.
    bool riscv;
};

// The processor called `name`, or null.
const CoreCpu* find_core_cpu(const std::string& name);
// "cortex-m0, cortex-m3, ..." for messages.
std::string core_cpu_names();

}  // namespace qsim

#endif
