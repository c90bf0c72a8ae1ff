// Host threads that open the same clip at once.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

#include "ClipTestSupport.h"
#include "StoreTestSupport.h"

using namespace cliptest;
using namespace storetest;

// One open and close up front leaves the clip with an id whose file is gone. Each round then races
// eight requests on that stale id and expects one open, one shared entry and one new id.
TEST(ClipOpeningConcurrency, EightThreadsReopeningOneStaleClipOpenItOnceAndShareIt) {
    auto store = makeStore();
    ZelkorPrivateData clip = makeClip(store.get(), "pcm.wav");
    {
        ClipRequest request(clip);
        ASSERT_TRUE(request.result.ok());
    }
    const nr_file_storage_id stale = clip.storageId;
    releaseNrFileOfClip(&clip);
    // Drops the lines of the setup open, which would otherwise make round 0 count two opens.
    takeLogs();

    for (int round = 0; round < 3; ++round) {
        constexpr int threads = 8;
        std::barrier start(threads);
        // Keeps the eight requests alive until the last thread has recorded its results, so no
        // thread can finish early and let the others meet an unheld clip.
        std::barrier released(threads);
        std::vector<nr_file_entry*> entries(threads, nullptr);
        std::vector<nr_file_storage_id> ids(threads, nrFileStorageNoId);
        // Failures are counted, not asserted: a fatal assertion returns from the lambda, would
        // skip the second barrier and leave the other threads waiting.
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                start.arrive_and_wait();
                {
                    ClipRequest request(clip);
                    if (!request.result.ok()) ++failures;
                    entries[static_cast<std::size_t>(t)] = request.entry;
                    ids[static_cast<std::size_t>(t)] = loadNrFileStorageId(&clip.storageId);
                    // The count is per thread: it must be 1 even for the last thread to get here,
                    // when the other seven hold the clip too.
                    if (heldNrFileCount(store.get(), ids[static_cast<std::size_t>(t)]) != 1) ++failures;
                    released.arrive_and_wait();  // every thread holds the clip at once
                }
                // The request has ended, so this thread must no longer find the clip as held,
                // whatever the other threads still hold.
                if (findHeldNrFile(store.get(), ids[static_cast<std::size_t>(t)]) != nullptr) ++failures;
            });
        for (std::thread& worker : workers) worker.join();
        EXPECT_EQ(failures.load(), 0);
        for (int t = 1; t < threads; ++t) {
            EXPECT_EQ(entries[static_cast<std::size_t>(t)], entries[0]);
            EXPECT_EQ(ids[static_cast<std::size_t>(t)], ids[0]);
        }
        EXPECT_NE(ids[0], stale);
        EXPECT_EQ(countContaining(takeLogs(), "opening file "), 1) << "round " << round;
        EXPECT_EQ(store->openFiles.load(), 1);
        EXPECT_EQ(store->slots[nrFileStorageIdIndex(ids[0])].useCount.load(), 0);
        // Closed again: the next round reopens from a stale id.
        releaseNrFileOfClip(&clip);
        EXPECT_EQ(store->openFiles.load(), 0);
    }
}

// The main file is opened beforehand and both threads take their request before the barrier, so
// the race covers only the opening of the auxiliary object.
TEST(ClipOpeningConcurrency, TwoThreadsAskingForTheAuxiliaryObjectGetTheSameOne) {
    auto store = makeStore();
    ZelkorPrivateData clip = makeClip(store.get(), "short.mp4");
    {
        ClipRequest request(clip);
        ASSERT_TRUE(request.result.ok());
    }
    takeLogs();
    std::barrier start(2);
    nr_file* files[2] = {nullptr, nullptr};
    std::vector<std::thread> workers;
    for (int t = 0; t < 2; ++t)
        workers.emplace_back([&, t] {
            ClipRequest request(clip);
            start.arrive_and_wait();
            NrFileHeader* header = nullptr;
            NrResult out;
            getOrOpenAuxiliaryNrFile(out, request.entry, clip.path.c_str(), &files[t], &header);
            EXPECT_TRUE(out.ok()) << out.details;
        });
    for (std::thread& worker : workers) worker.join();
    // Checked first because two null pointers would also compare equal.
    ASSERT_NE(files[0], nullptr);
    EXPECT_EQ(files[0], files[1]);
    EXPECT_EQ(countContaining(takeLogs(), "role=auxiliary parent_nr_file_id="), 2);  // [DECODE] and [FILE] lines once each
    releaseNrFileOfClip(&clip);
}
