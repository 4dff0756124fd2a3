// The free space of the target's regions: first fit with alignment, and
// freed ranges merged back so that an unload's space serves the next load.
// Copyable, so that a load plans on a copy and keeps it only on success.
#ifndef QLX_MODLOAD_REGION_ALLOCATOR_H
#define QLX_MODLOAD_REGION_ALLOCATOR_H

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
    // Takes size bytes aligned to alignment (a power of two) from region i;
    // false when it has no such room. A size of 0 takes nothing but still
    // answers an aligned address inside the region.
    bool allocate(size_t region, uint32_t size, uint32_t alignment, uint32_t* address);
    // Gives back what allocate took.
    void release(size_t region, uint32_t address, uint32_t size);
    // The largest free run of region i, for messages.
    uint64_t largest_free(size_t region) const;

private:
    struct Region {
        qlx_modload_region description;
        std::map<uint64_t, uint64_t> free;  // begin -> end, disjoint and not touching
    };
    std::vector<Region> regions_;
};

}  // namespace qlx_modload

#endif
