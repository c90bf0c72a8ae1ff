// Figures of the file store's fast path: one hold and release of an open clip, uncontended.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "StoreTestSupport.h"

using namespace storetest;

// A run times a million requests and only the quickest of five runs counts, so a run slowed by
// other programs does not spoil the figure.
TEST(FileStoreBench, HoldAndReleaseOfAnOpenClipUncontended) {
    auto store = makeStore();
    const nr_file_storage_id id = placeOpenClip(store.get());
    // A request: a guard on the clip's id, one hold, the guard's release.
    auto request = [&] {
        // Each request has its own copy of the id, because the guard takes a pointer to the field.
        nr_file_storage_id field = id;
        NrFileUseGuard guard(store.get(), &field);
        acquireNrFileSlotById(store.get(), field);
        bindNrFileUseGuard(&field, store.get(), field);
    };
    // Untimed requests first, so that the first timed run does not pay for cold caches.
    for (int i = 0; i < 100000; ++i) request();
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
        constexpr int count = 1000000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) request();
        const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / count;
        best = std::min(best, ns);
    }
    std::printf("[ BENCH    ] hold+release of an open clip, uncontended: %.1f ns\n", best);
    EXPECT_EQ(store->slots[0].useCount.load(), 0);
    EXPECT_LT(best, 1000.0);
}

TEST(FileStoreBench, SixteenThreadsHoldAndReleaseSixtyFourClipsOnTwoCores) {
    TwoCorePin pin;
    ASSERT_TRUE(pin.pinned());
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        // A new store for each run, so that no ring position or count carries over.
        auto fresh = makeStore();
        const HoldReleaseOutcome outcome = runHoldReleaseWorkload(fresh.get(), 16, 20000, 64);
        EXPECT_EQ(outcome.failures, 0);
        best = std::min(best, outcome.seconds);
    }
    // The time per request divides by all 320000 requests: 0.1 s prints as 100.0 ms and about 312
    // ns.
    std::printf("[ BENCH    ] 16 threads x 20000 hold/release on 64 clips, 2 cores: %.1f ms (%.0f ns per request)\n",
                best * 1e3, best * 1e9 / (16.0 * 20000));
    EXPECT_LT(best, 10.0);
}
