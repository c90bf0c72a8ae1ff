// The memory policy of the process store, in a process of its own: little available memory (a
// meminfo file with a small MemAvailable), clips opened one after another, the check after each
// request as the entry point runs it, and the summary at the end.
#include <gtest/gtest.h>

#include <fstream>

#include "ClipTestSupport.h"
#include "platform/AvailableMemory.h"

using namespace cliptest;

TEST(MemoryPolicyProcess, OpeningClipsClosesTheOldestUnheldOnesUntilTheEstimateIsUnderTheLimit) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    takeLogs();
    zeltest::TempDir folder;
    const std::string meminfo = (folder.path() / "meminfo").string();
    std::ofstream(meminfo) << "MemTotal:        1024000 kB\nMemFree:           10240 kB\nMemAvailable:      10240 kB\n";
    setMemInfoPathForTesting(meminfo);

    ASSERT_EQ(processFileStorage(), nullptr);
    nr_file_storage* store = createProcessFileStorage();
    ASSERT_EQ(processFileStorage(), store);
    EXPECT_EQ(createProcessFileStorage(), store);
    applyStorageMemoryFraction();  // the first imInit: 50 % of 10 MiB is below the floor
    EXPECT_FLOAT_EQ(store->memoryFraction.load(), 0.5f);
    EXPECT_EQ(store->limitBytes.load(), nrFileStorageMinimumLimitBytes);

    std::vector<ZelkorPrivateData> clips(12);
    std::int64_t largestEstimate = 0;
    for (ZelkorPrivateData& clip : clips) {
        clip = makeClip(store, "store_1080p.mp4");
        {
            ClipRequest request(clip);
            ASSERT_TRUE(request.result.ok()) << request.result.details;
        }  // the last release refreshes the clip's estimate
        largestEstimate = std::max(largestEstimate, store->slots[nrFileStorageIdIndex(clip.storageId)].estimatedBytes.load());
        nr_file_storage_stabilize_memory(store, true);
        EXPECT_TRUE(store->estimatedBytes.load() <= store->limitBytes.load() ||
                    store->ringTail.load() - store->ringHead.load() == 1);
        EXPECT_NE(validNrFileSlot(store, clip.storageId), nullptr);  // the newest stays
    }
    ASSERT_GT(largestEstimate, 0);
    const std::uint64_t evictions = store->evictionCount.load();
    EXPECT_GT(evictions, 0u) << "estimate per clip " << largestEstimate;
    // The oldest clips went first.
    EXPECT_EQ(validNrFileSlot(store, clips[0].storageId), nullptr);
    EXPECT_EQ(store->openFiles.load(), static_cast<std::int32_t>(clips.size() - evictions));

    nr_file_storage_log_memory_summary();
    const std::vector<std::string> lines = takeLogs();
    EXPECT_EQ(countContaining(lines, fmt::format("[FILE_STORAGE] memory policy summary: checks={} ", store->checkCount.load())), 1);
    EXPECT_EQ(countContaining(lines, fmt::format("us evictions={}", evictions)), 1);
    EXPECT_EQ(countContaining(lines, "Current memory available on system: 10485760"), 1);
    EXPECT_EQ(countContaining(lines, "[FILE_STORAGE] closed oldest file resources; open_files="), static_cast<int>(evictions));
    setMemInfoPathForTesting("");
}
