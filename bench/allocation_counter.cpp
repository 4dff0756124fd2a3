// The counting allocator: forwards to glibc's own entry points, which stay
// exported under their __libc_ names, so nothing but the count changes.
#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

// Shared by all threads, so it is atomic. Relaxed order still gives an exact sum but orders no
// other memory.
std::atomic<uint64_t> process_count{0};
thread_local uint64_t thread_count = 0;

// Runs before the forwarding call, so a request that then fails is counted as well.
void note_allocation() {
    ++thread_count;
    process_count.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

namespace bench {

uint64_t thread_allocations() { return thread_count; }
uint64_t process_allocations() { return process_count.load(std::memory_order_relaxed); }

}  // namespace bench

extern "C" {

void* malloc(size_t size) {
    note_allocation();
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) {
    note_allocation();
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    // One realloc counts once, whether the block grows in place, moves or shrinks.
    note_allocation();
    return __libc_realloc(block, size);
}

void* memalign(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    note_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    note_allocation();
    void* block = __libc_memalign(alignment, size);
    // Failure is reported through the return value, and *result is left as the caller had it.
    if (block == nullptr) return 12;  // ENOMEM
    *result = block;
    return 0;
}

// Frees are not counted, so both counters only rise; the difference of two readings is the number
// of requests between them, not of live blocks.
void free(void* block) { __libc_free(block); }

}  // extern "C"
