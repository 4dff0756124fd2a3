// The owner and count are kept beside the OS lock so that an unlock by a
// thread that does not hold it can be refused instead of corrupting the lock.
#include "common/source/source_utilities/uMutex.h"

namespace QZ_VRN {

uMutex::uMutex() : count_(0), owner_(0) {}

uMutex::~uMutex() {}

bool uMutex::Lock() {
    lock_.lock();
    owner_ = platform::current_thread_id();
    count_ = count_ + 1;
    return true;
}

bool uMutex::Unlock() {
    // Only the holder can see its own id here, so reading owner_ without the
    // lock cannot make a foreign thread mistake itself for the holder.
    if (owner_ != platform::current_thread_id() || count_ == 0) return false;
    count_ = count_ - 1;
    if (count_ == 0) owner_ = 0;
    lock_.unlock();
    return true;
}

bool uMutex::IsLocked() const { return count_ != 0; }

}  // namespace QZ_VRN
