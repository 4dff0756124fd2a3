/*
 * Checks that uMutex is recursive, belongs to the thread that locked it, and excludes other
 * threads. Each test uses its own mutex and joins its threads before the final checks.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/source/source_utilities/uMutex.h"

using QZ_VRN::uMutex;

TEST(uMutex, RecursionNeedsOneUnlockPerLock) {
    uMutex mutex;
    EXPECT_FALSE(mutex.IsLocked());
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Lock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.IsLocked());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.IsLocked());
    EXPECT_FALSE(mutex.Unlock()) << "unlocking a free lock must be refused";
    EXPECT_FALSE(mutex.IsLocked());
}

TEST(uMutex, ForeignUnlockIsRefusedAndHolderKeepsIt) {
    uMutex mutex;
    mutex.Lock();
    // Both flags start at the opposite of the expected value, so only the other thread can make
    // the checks pass.
    bool foreign_unlock = true;
    bool seen_locked = false;
    std::thread other([&] {
        foreign_unlock = mutex.Unlock();
        seen_locked = mutex.IsLocked();
    });
    other.join();
    EXPECT_FALSE(foreign_unlock);
    EXPECT_TRUE(seen_locked);

    // The holder still holds it: another thread's Lock waits for our Unlock.
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        mutex.Lock();
        acquired = true;
        mutex.Unlock();
    });
    // Gives the waiter time to reach Lock; a slow start cannot fail the test, only make it prove
    // less.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(mutex.IsLocked());
}

TEST(uMutex, SerialisesThreads) {
    uMutex mutex;
    // Deliberately a plain int: only the mutex keeps increments from being lost.
    int counter = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 5000; ++i) {
                mutex.Lock();
                mutex.Lock();
                ++counter;
                mutex.Unlock();
                mutex.Unlock();
            }
        });
    for (std::thread& t : threads) t.join();
    // 4 threads of 5000 rounds each.
    EXPECT_EQ(counter, 20000);
    EXPECT_FALSE(mutex.IsLocked());
}
