/*
 * Keeps one constant table of processors: the lookup scans it for an exact, case-sensitive name,
 * and the list for messages joins the same names in table order.
 */
#include "core_cpu.h"

namespace qsim {
namespace {

const CoreCpu CORE_CPUS[] = {
    {"cortex-m0", true, false},  {"cortex-m3", true, false},  {"cortex-m4", true, false},
    {"cortex-m7", true, false},  {"cortex-m33", true, false}, {"cortex-r5", false, false},
    {"cortex-a7", false, false}, {"cortex-a9", false, false},
    {"rv32imac", false, true}, {"rv32imafc", false, true}, {"rv32imafdc", false, true}, {"rv32emc", false, true},
};

}  // namespace

// The result points into the static table, so the caller doesn't own it.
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
