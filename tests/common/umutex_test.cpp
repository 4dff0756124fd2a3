/*
 * Checks a recursive mutex that tracks its holder, first on one thread and then with several
 * competing. Lock nests on the holding thread and needs one Unlock per level, TryLock succeeds
 * only on a free lock, and Unlock answers false to a thread that holds nothing. The threaded tests
 * keep their shared data in plain variables, so they depend on the mutex, or on join, to order the
 * accesses.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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
    // Both flags start at the value the checks below reject, so they pass only if the thread
    // really stored its results.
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
    // Gives the waiter time to reach Lock. A slow start cannot fail the test, because acquired
    // stays false as long as this thread holds the mutex.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    EXPECT_TRUE(mutex.Unlock());
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_FALSE(mutex.IsLocked());
}

TEST(uMutex, SerialisesThreads) {
    uMutex mutex;
    int counter = 0;
    std::thread threads[4];
    for (std::thread& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 5000; ++i) {
                mutex.Lock();
                // The second level makes each round go through the recursive path under
                // contention; the lock comes free only after the second Unlock. Four threads of
                // 5000 rounds make 20000, and a lost increment would leave less.
                mutex.Lock();
                ++counter;
                mutex.Unlock();
                mutex.Unlock();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 20000);
    EXPECT_FALSE(mutex.IsLocked());
}

TEST(uMutex, TryLockTakesOnlyAFreeLock) {
    uMutex mutex;
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_TRUE(mutex.IsLocked());
    EXPECT_FALSE(mutex.TryLock()) << "held by the caller itself";
    bool taken_elsewhere = true;
    std::thread other([&] { taken_elsewhere = mutex.TryLock(); });
    other.join();
    EXPECT_FALSE(taken_elsewhere);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock()) << "the refused TryLock left no level to release";
    EXPECT_FALSE(mutex.IsLocked());

    // A lock taken by TryLock is an ordinary hold: recursive, one unlock per level.
    std::thread taker([&] {
        EXPECT_TRUE(mutex.TryLock());
        EXPECT_TRUE(mutex.Lock());
        EXPECT_TRUE(mutex.Unlock());
        EXPECT_TRUE(mutex.Unlock());
    });
    taker.join();
    EXPECT_FALSE(mutex.IsLocked());
}

// Holders, try-lockers and watchers at once: every hold is exclusive, and
// the lock ends free. Under ThreadSanitizer this also shows that reading
// the state while others lock is no data race.
TEST(uMutex, TryLockersWatchersAndHoldersTogether) {
    uMutex mutex;
    int inside = 0;  // guarded by mutex
    int entries = 0;
    bool overlapped = false;
    std::atomic<bool> done{false};
    // Call only with the mutex held. The counters are plain ints, and a second thread inside at
    // the same time could raise inside to 2.
    auto enter = [&] {
        if (++inside != 1) overlapped = true;
        ++entries;
        --inside;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                mutex.Lock();
                enter();
                mutex.Unlock();
            }
        });
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // A refused attempt is skipped, not retried, so these threads add anywhere from 0
                // to 4000 entries. Only the 2 x 2000 from the Lock threads are certain.
                if (!mutex.TryLock()) continue;
                enter();
                EXPECT_TRUE(mutex.Unlock());
            }
        });
    std::thread watcher([&] {
        while (!done.load()) {
            (void)mutex.IsLocked();
            EXPECT_FALSE(mutex.Unlock()) << "a thread that holds nothing must be refused";
        }
    });
    for (std::thread& t : threads) t.join();
    // Set after the workers are joined, so the watcher runs throughout the contention, and before
    // its own join, which would otherwise never return.
    done = true;
    watcher.join();
    EXPECT_FALSE(overlapped);
    EXPECT_GE(entries, 4000);
    EXPECT_FALSE(mutex.IsLocked());
}
