#include "region_allocator.h"

namespace qlx_modload {

void RegionAllocator::add_region(const qlx_modload_region& region) {
    Region r;
    r.description = region;
    if (region.size != 0) r.free.emplace(uint64_t{region.address}, uint64_t{region.address} + region.size);
    regions_.push_back(std::move(r));
}

bool RegionAllocator::allocate(size_t region, uint32_t size, uint32_t alignment, uint32_t* address) {
    Region& r = regions_[region];
    const uint64_t mask = uint64_t{alignment} - 1;
    for (auto it = r.free.begin(); it != r.free.end(); ++it) {
        const uint64_t begin = (it->first + mask) & ~mask;
        if (begin + size > it->second) continue;
        *address = static_cast<uint32_t>(begin);
        if (size == 0) return true;
        const uint64_t old_begin = it->first, old_end = it->second;
        r.free.erase(it);
        if (old_begin < begin) r.free.emplace(old_begin, begin);
        if (begin + size < old_end) r.free.emplace(begin + size, old_end);
        return true;
    }
    return false;
}

void RegionAllocator::release(size_t region, uint32_t address, uint32_t size) {
    if (size == 0) return;
    Region& r = regions_[region];
    uint64_t begin = address, end = uint64_t{address} + size;
    auto next = r.free.lower_bound(begin);
    if (next != r.free.begin()) {
        auto previous = std::prev(next);
        if (previous->second == begin) {
            begin = previous->first;
            r.free.erase(previous);
        }
    }
    if (next != r.free.end() && next->first == end) {
        end = next->second;
        r.free.erase(next);
    }
    r.free.emplace(begin, end);
}

uint64_t RegionAllocator::largest_free(size_t region) const {
    uint64_t largest = 0;
    for (const auto& run : regions_[region].free)
        if (run.second - run.first > largest) largest = run.second - run.first;
    return largest;
}

}  // namespace qlx_modload
