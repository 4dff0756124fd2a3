// The OS's recursive lock (a critical section on Windows, a recursive
// pthread mutex on POSIX) and the calling thread's id.
#ifndef QLX_PLATFORM_RECURSIVE_LOCK_H
#define QLX_PLATFORM_RECURSIVE_LOCK_H

#include <cstdint>

namespace QZ_VRN { namespace platform {

class RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;
    void lock();
    // Takes the lock when it is free or already the caller's; false at once
    // when another thread holds it.
    bool try_lock();
    void unlock();

private:
    // Room for either OS's lock object, so this header needs no OS header.
    alignas(16) unsigned char storage_[64];
};

// Non-zero id of the calling thread.
uint32_t current_thread_id();

}}  // namespace QZ_VRN::platform

#endif
