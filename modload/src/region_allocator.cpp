/*
 * Keeps each region's free runs in two maps, by address and by length class, which add_run and
 * remove_run change together so that they agree. allocate asks first_fit for a run, cuts the
 * aligned range out and puts back what is left on either side. release joins a range with free
 * neighbours that touch it. Runs are half-open with 64-bit bounds, so one can end at 2^32.
 */
#include "region_allocator.h"

namespace qlx_modload {

// The floor of log2: 1 gives 0, 100 gives 6, and 2^32 gives 32, the last class.
size_t RegionAllocator::length_class(uint64_t length) {
    size_t k = 0;
    while (length > 1) {
        length >>= 1;
        ++k;
    }
    return k;
}

void RegionAllocator::add_run(Region& r, uint64_t begin, uint64_t end) {
    r.free.emplace(begin, end);
    r.by_length[length_class(end - begin)].emplace(begin, end);
}

void RegionAllocator::remove_run(Region& r, Runs::iterator run) {
    // The class entry goes first, because erasing from free invalidates run.
    r.by_length[length_class(run->second - run->first)].erase(run->first);
    r.free.erase(run);
}

void RegionAllocator::add_region(const qlx_modload_region& region) {
    Region r;
    r.description = region;
    if (region.size != 0) add_run(r, uint64_t{region.address}, uint64_t{region.address} + region.size);
    regions_.push_back(std::move(r));
}

uint64_t RegionAllocator::first_fit(const Region& r, uint32_t size, uint32_t alignment) {
    const uint64_t mask = uint64_t{alignment} - 1;
    uint64_t best = no_run;
    for (size_t k = 0; k < length_classes; ++k) {
        const Runs& runs = r.by_length[k];
        // For size 100 at alignment 16, classes 0 to 5 are skipped, as class 5 ends at 63 bytes.
        // Class 6 is walked run by run, and from class 7 on 128 >= 115 lets the lowest run stand.
        if (runs.empty() || (uint64_t{2} << k) - 1 < size) continue;
        // A run at least size + alignment - 1 long holds the section
        // wherever it begins: the class's lowest run is its first fit.
        if ((uint64_t{1} << k) >= uint64_t{size} + mask) {
            if (runs.begin()->first < best) best = runs.begin()->first;
            continue;
        }
        for (const auto& run : runs) {
            if (run.first >= best) break;
            if (((run.first + mask) & ~mask) + size <= run.second) {
                best = run.first;
                break;
            }
        }
    }
    return best;
}

bool RegionAllocator::allocate(size_t region, uint32_t size, uint32_t alignment, uint32_t* address) {
    Region& r = regions_[region];
    const uint64_t found = first_fit(r, size, alignment);
    if (found == no_run) return false;
    const auto it = r.free.find(found);
    const uint64_t mask = uint64_t{alignment} - 1;
    const uint64_t begin = (it->first + mask) & ~mask;
    *address = static_cast<uint32_t>(begin);
    if (size == 0) return true;
    // Bounds are saved because remove_run destroys the entry. Taking 0x10 bytes at alignment 0x100
    // from 0x1001 to 0x2000 leaves 0x1001 to 0x1100 and 0x1110 to 0x2000.
    const uint64_t old_begin = it->first, old_end = it->second;
    remove_run(r, it);
    if (old_begin < begin) add_run(r, old_begin, begin);
    if (begin + size < old_end) add_run(r, begin + size, old_end);
    return true;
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
            remove_run(r, previous);
        }
    }
    // next is still valid here, since erasing another map entry does not affect it.
    if (next != r.free.end() && next->first == end) {
        end = next->second;
        remove_run(r, next);
    }
    add_run(r, begin, end);
}

uint64_t RegionAllocator::largest_free(size_t region) const {
    // Any run in a higher class is longer than all runs below, so the first class with a run
    // decides.
    for (size_t k = length_classes; k-- > 0;) {
        uint64_t largest = 0;
        for (const auto& run : regions_[region].by_length[k])
            if (run.second - run.first > largest) largest = run.second - run.first;
        if (largest != 0) return largest;
    }
    return 0;
}

}  // namespace qlx_modload
