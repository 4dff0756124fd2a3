// The tracking allocator: forwards to glibc's own entry points (exported
// under their __libc_ names) and keeps a running total of the usable sizes.
#include "peak_heap.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

extern "C" {
// Replaces the C allocation functions for the whole process and counts what passes through them.
// Each allocating entry point hands its new block to note, which adds the block's size and lifts
// the peak if needed; free and realloc pass the old block to forget, which subtracts it. Both
// totals are relaxed atomics, since any thread may allocate at any time.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<uint64_t> in_use{0};
std::atomic<uint64_t> peak{0};

void* note(void* block) {
    if (block != nullptr) {
        // fetch_add returns the total before the addition, so the size is added again: 100 bytes
        // in use plus a 24-byte block gives 124.
        const uint64_t now = in_use.fetch_add(malloc_usable_size(block), std::memory_order_relaxed) +
                             malloc_usable_size(block);
        uint64_t seen = peak.load(std::memory_order_relaxed);
        // A failed exchange reloads seen, so the loop ends once this total is stored or another
        // thread has stored one at least as high.
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    return block;
}

void forget(void* block) {
    if (block != nullptr)
        in_use.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
}

}  // namespace

namespace bench {

void reset_heap_peak() { peak.store(in_use.load(std::memory_order_relaxed), std::memory_order_relaxed); }
uint64_t heap_peak() { return peak.load(std::memory_order_relaxed); }
uint64_t heap_in_use() { return in_use.load(std::memory_order_relaxed); }

}  // namespace bench

extern "C" {

void* malloc(size_t size) { return note(__libc_malloc(size)); }

void* calloc(size_t count, size_t size) { return note(__libc_calloc(count, size)); }

void* realloc(void* block, size_t size) {
    forget(block);
    return note(__libc_realloc(block, size));
}

void* memalign(size_t alignment, size_t size) { return note(__libc_memalign(alignment, size)); }

void* aligned_alloc(size_t alignment, size_t size) { return note(__libc_memalign(alignment, size)); }

int posix_memalign(void** result, size_t alignment, size_t size) {
    void* block = note(__libc_memalign(alignment, size));
    if (block == nullptr) return 12;  // ENOMEM
    *result = block;
    return 0;
}

void free(void* block) {
    // The size can only be read while the block is still allocated, so this comes before the
    // release.
    forget(block);
    __libc_free(block);
}

}  // extern "C"
