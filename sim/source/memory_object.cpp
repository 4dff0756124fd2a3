// The memory object: method 0 answers the target's regions, so a host
// learns where modules may go without being told on its command line.
#include "probe_objects.h"

namespace qsim {

uint8_t memory_object_method(const Connection& c, uint8_t method, XdrWriter& out) {
    if (method != 0) return 2;
    // -> u32 count, then count x {u32 base, u32 size, u32 permissions}
    const std::vector<TargetMemory::Block>& blocks = c.memory.blocks();
    out.u32(static_cast<uint32_t>(blocks.size()));
    for (const TargetMemory::Block& block : blocks) {
        out.u32(block.region.base);
        out.u32(block.region.size);
        out.u32(block.region.permissions);
    }
    return 0;
}

}  // namespace qsim
