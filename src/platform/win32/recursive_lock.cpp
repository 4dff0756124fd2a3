// Only Win32 calls; no policy.
// The recursive lock is a critical section living in the header's storage.
#include "platform/recursive_lock.h"

#include <new>

#include "platform/win32/windows_api.h"

namespace QZ_VRN { namespace platform {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "RecursiveLock storage too small");
static_assert(alignof(CRITICAL_SECTION) <= 16, "RecursiveLock storage misaligned");

namespace {
CRITICAL_SECTION* section_of(unsigned char* storage) {
    return std::launder(reinterpret_cast<CRITICAL_SECTION*>(storage));
}
}  // namespace

RecursiveLock::RecursiveLock() { InitializeCriticalSection(new (storage_) CRITICAL_SECTION); }

RecursiveLock::~RecursiveLock() { DeleteCriticalSection(section_of(storage_)); }

void RecursiveLock::lock() { EnterCriticalSection(section_of(storage_)); }

bool RecursiveLock::try_lock() { return TryEnterCriticalSection(section_of(storage_)) != 0; }

void RecursiveLock::unlock() { LeaveCriticalSection(section_of(storage_)); }

uint32_t current_thread_id() { return static_cast<uint32_t>(GetCurrentThreadId()); }

}}  // namespace QZ_VRN::platform
