// The owner and count are kept beside the OS lock so that an unlock by a
// thread that does not hold it can be refused instead of corrupting the lock.
//
// Only the holder writes them, while it holds lock_, so lock_ orders every
// write; other threads read them without the lock (IsLocked, the owner test
// in Unlock), which is why they are atomic. Relaxed order is enough: no
// thread can read its own id from owner_ unless it stored it itself.
#include "common/source/source_utilities/uMutex.h"

namespace QZ_VRN {

uMutex::uMutex() : count_(0), owner_(0) {}

uMutex::~uMutex() {}

bool uMutex::Lock() {
    lock_.lock();
    owner_.store(platform::current_thread_id(), std::memory_order_relaxed);
    count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return true;
}

bool uMutex::TryLock() {
    if (!lock_.try_lock()) return false;
    // The OS lock is recursive: a count already set means the caller held it.
    if (count_.load(std::memory_order_relaxed) != 0) {
        lock_.unlock();
        return false;
    }
    owner_.store(platform::current_thread_id(), std::memory_order_relaxed);
    count_.store(1, std::memory_order_relaxed);
    return true;
}

bool uMutex::Unlock() {
    if (owner_.load(std::memory_order_relaxed) != platform::current_thread_id() ||
        count_.load(std::memory_order_relaxed) == 0)
        return false;
    uint32_t count = count_.load(std::memory_order_relaxed) - 1;
    count_.store(count, std::memory_order_relaxed);
    if (count == 0) owner_.store(0, std::memory_order_relaxed);
    lock_.unlock();
    return true;
}

bool uMutex::IsLocked() const { return count_.load(std::memory_order_relaxed) != 0; }

}  // namespace QZ_VRN
