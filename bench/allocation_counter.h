// Counts heap allocations made by this process, so a benchmark can show that
// a path allocates nothing. Linking allocation_counter.cpp replaces malloc,
// calloc and realloc for the whole process (operator new goes through malloc).
#ifndef QLX_BENCH_ALLOCATION_COUNTER_H
#define QLX_BENCH_ALLOCATION_COUNTER_H

#include <cstdint>

namespace bench {

// Allocations made so far by the calling thread.
uint64_t thread_allocations();
// Allocations made so far by every thread of the process.
uint64_t process_allocations();

}  // namespace bench

#endif
