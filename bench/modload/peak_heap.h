// Tracks the bytes the process has on the heap, and their peak since the
// last reset, by replacing malloc and friends (linking peak_heap.cpp does
// it). Sizes come from malloc_usable_size, so the figures are what glibc
// hands out, a little above what was asked.
#ifndef QLX_BENCH_MODLOAD_PEAK_HEAP_H
#define QLX_BENCH_MODLOAD_PEAK_HEAP_H

#include <cstdint>

namespace bench {

// Starts a new peak at the bytes in use now.
void reset_heap_peak();
// The most bytes in use at once since the last reset.
uint64_t heap_peak();
uint64_t heap_in_use();

}  // namespace bench

#endif
