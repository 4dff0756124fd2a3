// Runs one function of the target on an emulated core over the target
// memory. Two builds: with Unicorn (core_engine_unicorn.cpp) and without
// (core_engine_none.cpp, which answers QSIM_CORE_UNAVAILABLE).
#ifndef QSIM_CORE_ENGINE_H
#define QSIM_CORE_ENGINE_H

#include <cstdint>

#include "image.h"
#include "target_memory.h"

namespace qsim {

const uint32_t MAX_CORE_ARGUMENTS = 4;
const uint32_t DEFAULT_STEP_LIMIT = 1000000;
const uint32_t MAX_STEP_LIMIT = 100000000;

struct CoreCall {
    uint32_t address;  // bit 0 set: a Thumb function
    uint32_t arguments[MAX_CORE_ARGUMENTS];
    uint32_t argument_count;
    uint32_t step_limit;  // instructions, 1..MAX_STEP_LIMIT
};

struct CoreResult {
    uint32_t outcome;  // QSIM_CORE_*
    uint32_t value;    // r0, the faulting address, the exception or error number
    uint32_t pc;       // where the core stopped
};

bool core_engine_available();
// Calls the function with r0..r3 = the arguments, sp = the image's stack
// top and lr = a stop address outside the regions; the call ends when the
// function returns there, faults, or has run step_limit instructions.
CoreResult run_on_core(const Image& image, TargetMemory& memory, const CoreCall& call);

}  // namespace qsim

#endif
