// The free space of the target's regions: first fit with alignment, and
// freed ranges merged back so that an unload's space serves the next load.
// Copyable, so that a load plans on a copy and keeps it only on success.
#ifndef QLX_MODLOAD_REGION_ALLOCATOR_H
#define QLX_MODLOAD_REGION_ALLOCATOR_H

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "qlx_modload.h"

namespace qlx_modload {

class RegionAllocator {
public:
    void add_region(const qlx_modload_region& region);
    size_t region_count() const { return regions_.size(); }
    const qlx_modload_region& region(size_t i) const { return regions_[i].description; }
    // Takes size bytes aligned to alignment (a power of two) from region i,
    // at the lowest address that has room; false when it has no such room.
    // A size of 0 takes nothing but still answers an aligned address inside
    // the region.
    bool allocate(size_t region, uint32_t size, uint32_t alignment, uint32_t* address);
    // Gives back what allocate took.
    void release(size_t region, uint32_t address, uint32_t size);
    // The largest free run of region i, for messages.
    uint64_t largest_free(size_t region) const;

private:
    // Free runs are 1 to 2^32 bytes long; class k holds those of 2^k to
    // 2^(k+1) - 1 bytes.
    static constexpr size_t length_classes = 33;
    using Runs = std::map<uint64_t, uint64_t>;  // begin -> end
    struct Region {
        qlx_modload_region description;
        Runs free;  // by address: disjoint and not touching
        // The same runs by length class, each by address: a search skips
        // the classes too short for a section at once, instead of walking
        // the small gaps that alignment leaves between sections.
        std::array<Runs, length_classes> by_length;
    };
    static size_t length_class(uint64_t length);
    static void add_run(Region& r, uint64_t begin, uint64_t end);
    static void remove_run(Region& r, Runs::iterator run);
    // The begin of the lowest run that holds size bytes at alignment, or
    // no_run.
    static uint64_t first_fit(const Region& r, uint32_t size, uint32_t alignment);
    static constexpr uint64_t no_run = ~uint64_t{0};

    std::vector<Region> regions_;
};

}  // namespace qlx_modload

#endif
