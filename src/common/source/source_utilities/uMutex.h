// Recursive lock that knows which thread holds it.
#ifndef QLX_UMUTEX_H
#define QLX_UMUTEX_H

#include <atomic>
#include <cstdint>

#include "platform/recursive_lock.h"

namespace QZ_VRN {

class uMutex {
public:
    uMutex();
    virtual ~uMutex();
    uMutex(const uMutex&) = delete;
    uMutex& operator=(const uMutex&) = delete;

    // Blocks until the calling thread holds the lock; always true.
    bool Lock();
    // Takes the lock only when no thread holds it, the caller included;
    // false at once otherwise. Never waits.
    bool TryLock();
    // False (and nothing changes) when the caller does not hold the lock.
    bool Unlock();
    // True while any thread holds it.
    bool IsLocked() const;

private:
    platform::RecursiveLock lock_;
    // Written only by the holder, under lock_; read by any thread.
    std::atomic<uint32_t> count_;
    std::atomic<uint32_t> owner_;
};

// Holds a uMutex for the life of a scope.
class uMutexHold {
public:
    explicit uMutexHold(uMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
    ~uMutexHold() { mutex_.Unlock(); }
    uMutexHold(const uMutexHold&) = delete;
    uMutexHold& operator=(const uMutexHold&) = delete;

private:
    uMutex& mutex_;
};

}  // namespace QZ_VRN

#endif
