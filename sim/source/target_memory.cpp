/*
 * Holds each region's bytes in a vector of its own and turns target addresses into host pointers
 * by a linear search, which finds nothing while there are no blocks.
 */
#include "target_memory.h"

#include <cstdio>

namespace qsim {

// Replacing the blocks frees their bytes, so pointers that span returned earlier must not be used
// afterwards.
void TargetMemory::assign(const std::vector<MemoryRegion>& regions) {
    blocks_.clear();
    blocks_.reserve(regions.size());
    for (const MemoryRegion& region : regions) blocks_.push_back(Block{region, std::vector<uint8_t>(region.size, 0)});
}

uint8_t* TargetMemory::span(uint32_t address, uint32_t length) {
    for (Block& block : blocks_) {
        const uint64_t base = block.region.base;
        // One past the last byte: base 0x20000000 with 0x10000 bytes gives 0x20010000, so four
        // bytes at 0x2000fffc fit and five do not.
        const uint64_t end = base + block.bytes.size();
        // In 64 bits: address + length may pass 4 GiB.
        if (address >= base && static_cast<uint64_t>(address) + length <= end)
            return block.bytes.data() + (address - base);
    }
    return nullptr;
}

std::string describe_regions(const TargetMemory& memory) {
    std::string text;
    for (const TargetMemory::Block& block : memory.blocks()) {
        const MemoryRegion& r = block.region;
        char one[48];
        std::snprintf(one, sizeof one, "%s0x%08x..0x%08x %c%c%c", text.empty() ? "" : ", ", r.base,
                      static_cast<uint32_t>(r.base + (r.size - 1)), (r.permissions & REGION_READ) ? 'r' : '-',
                      (r.permissions & REGION_WRITE) ? 'w' : '-', (r.permissions & REGION_EXECUTE) ? 'x' : '-');
        text += one;
    }
    return text;
}

}  // namespace qsim
