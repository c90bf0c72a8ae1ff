// Eight threads store, look up, lock and erase frames of their own files while the capacity
// changes; run under ThreadSanitizer and AddressSanitizer.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FrameCacheSupport.h"

// Each thread uses its own file number, 500 to 507, so threads meet only through the shared
// entries and the capacity.
TEST(FrameCacheStress, EightThreadsBounded) {
    configureFrameCache(true, 6);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &found] {
            const int file = 500 + t;
            for (int i = 0; i < 400; ++i) {
                DecodedFrameSlot slot = makeCacheSlot(i * 10);
                storeFrameInCache(file, slot);
                releaseSlot(slot);
                // Another thread may evict the frame right after it was stored, so a miss is
                // allowed here and only the total of hits is checked. The lock ends with this if
                // statement.
                if (FrameCacheLockHandle lock = lookupNearestCachedFrame(file, i * 10)) {
                    EXPECT_EQ(lock->entry->owner, file);
                    EXPECT_NE(lock->entry->frame, nullptr);
                    ++found;
                }
                // The capacity moves between 2 and 9: thread 3 at i = 250 sets 2 + (5 + 3) % 8 =
                // 2.
                if (i % 50 == 0) configureFrameCache(true, static_cast<std::uint32_t>(2 + (i / 50 + t) % 8));
                if (i % 97 == 0) eraseCachedFramesOfFile(file);
            }
            eraseCachedFramesOfFile(file);
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_GT(found.load(), 0);
    configureFrameCache(true, 10);
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // All handles are gone by now.
    for (const FrameCacheEntry& entry : cache.entries) EXPECT_EQ(entry.lockCount, 0);
}
