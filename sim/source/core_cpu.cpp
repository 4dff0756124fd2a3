#include "core_cpu.h"

namespace qsim {
namespace {

const CoreCpu CORE_CPUS[] = {
    {"cortex-m0", true}, {"cortex-m3", true},  {"cortex-m4", true},  {"cortex-m7", true},
    {"cortex-m33", true}, {"cortex-r5", false}, {"cortex-a7", false}, {"cortex-a9", false},
};

}  // namespace

const CoreCpu* find_core_cpu(const std::string& name) {
    for (const CoreCpu& cpu : CORE_CPUS)
        if (name == cpu.name) return &cpu;
    return nullptr;
}

std::string core_cpu_names() {
    std::string names;
    for (const CoreCpu& cpu : CORE_CPUS) names += std::string(names.empty() ? "" : ", ") + cpu.name;
    return names;
}

}  // namespace qsim
