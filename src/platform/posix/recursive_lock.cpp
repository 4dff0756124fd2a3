// Only POSIX calls; no policy.
// The recursive lock is a recursive pthread mutex living in the header's storage.
#include "platform/recursive_lock.h"

#include <pthread.h>

#include <atomic>
#include <new>

namespace QZ_VRN { namespace platform {

static_assert(sizeof(pthread_mutex_t) <= 64, "RecursiveLock storage too small");
static_assert(alignof(pthread_mutex_t) <= 16, "RecursiveLock storage misaligned");

namespace {
pthread_mutex_t* mutex_of(unsigned char* storage) {
    return std::launder(reinterpret_cast<pthread_mutex_t*>(storage));
}
}  // namespace

RecursiveLock::RecursiveLock() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_t* mutex = new (storage_) pthread_mutex_t;
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(mutex_of(storage_)); }

void RecursiveLock::lock() { pthread_mutex_lock(mutex_of(storage_)); }

bool RecursiveLock::try_lock() { return pthread_mutex_trylock(mutex_of(storage_)) == 0; }

void RecursiveLock::unlock() { pthread_mutex_unlock(mutex_of(storage_)); }

// pthread_t is opaque and may not fit 32 bits, so each thread draws a small
// number of its own the first time it asks; 0 stays free for "nobody".
uint32_t current_thread_id() {
    static std::atomic<uint32_t> next_id{1};
    thread_local uint32_t id = next_id.fetch_add(1);
    return id;
}

}}  // namespace QZ_VRN::platform
