// A connection's target memory: the image's regions, each its own block of
// bytes. Every access names one range, which must lie inside one region;
// the regions' permissions are the emulated core's and say where modules
// go, while the debugger's memory methods reach every region (a debug port
// writes flash as it loads a program).
#ifndef QSIM_TARGET_MEMORY_H
#define QSIM_TARGET_MEMORY_H

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace qsim {

class TargetMemory {
public:
    struct Block {
        MemoryRegion region;
        std::vector<uint8_t> bytes;
    };

    // Zero-filled blocks for the regions (replacing what was there).
    void assign(const std::vector<MemoryRegion>& regions);
    // Where `length` bytes at `address` are held, or null when the range is
    // not wholly inside one region. An empty range inside a region (or at
    // its end) is found too.
    uint8_t* span(uint32_t address, uint32_t length);
    std::vector<Block>& blocks() { return blocks_; }
    const std::vector<Block>& blocks() const { return blocks_; }

private:
    std::vector<Block> blocks_;
};

// "0x00000000..0x0000ffff rwx, 0x20000000..0x2000ffff rw-" for messages.
std::string describe_regions(const TargetMemory& memory);

}  // namespace qsim

#endif
