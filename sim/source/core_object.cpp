// The core object: method 0 calls a target function on the emulated core,
// method 1 says which core it is.
#include "core_engine.h"
#include "core_cpu.h"
#include "probe_objects.h"

namespace qsim {
namespace {

// u32 address, u32 step limit, u32 count (0..4), count x u32
//   -> u32 outcome, u32 value, u32 pc
uint8_t call_function(Connection& c, XdrReader& in, XdrWriter& out) {
    CoreCall call{};
    if (!in.u32(call.address) || !in.u32(call.step_limit) || !in.u32(call.argument_count) ||
        call.argument_count > MAX_CORE_ARGUMENTS)
        return 3;
    for (uint32_t i = 0; i < call.argument_count; ++i)
        if (!in.u32(call.arguments[i])) return 3;
    if (call.step_limit == 0) call.step_limit = DEFAULT_STEP_LIMIT;
    if (call.step_limit > MAX_STEP_LIMIT) call.step_limit = MAX_STEP_LIMIT;
    const CoreResult result = run_on_core(c.image, c.memory, call);
    out.u32(result.outcome);
    out.u32(result.value);
    out.u32(result.pc);
    return 0;
}

// -> string processor, u32 emulated (1, or 0 in a build without a core), u32 stack top
uint8_t describe_core(const Connection& c, XdrWriter& out) {
    const std::string& cpu = c.image.core_cpu;
    out.opaque(reinterpret_cast<const uint8_t*>(cpu.data()), cpu.size());
    out.u32(core_engine_available() ? 1 : 0);
    out.u32(c.image.stack_top);
    return 0;
}

}  // namespace

uint8_t core_object_method(Connection& c, uint8_t method, XdrReader& in, XdrWriter& out) {
    switch (method) {
    case 0: return call_function(c, in, out);
    case 1: return describe_core(c, out);
    default: return 2;
    }
}

}  // namespace qsim

extern "C" QSIM_API int32_t QSIM_CALL qsim_core_available(void) {
    return qsim::core_engine_available() ? 1 : 0;
}
