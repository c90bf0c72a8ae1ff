// Many threads hold one file at once, each with an object's own held file, taken and let go while
// the others ask whether the file is at rest: they share the file's one watch. A file watched
// unchanged for the settle time (by a holder gone since) is at rest for all of them at once; once
// it grows, for none.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/HeldMediaFile.h"
#include "support/TestSupport.h"

namespace {

struct Answers {
    std::atomic<int> looks{0};
    std::atomic<int> atRest{0};
};

// Threads that hold the file anew and ask, until `asking` ends (of a file with no finished mark:
// only the watch tells).
std::vector<std::thread> askOnThreads(const std::string& path, const std::atomic<bool>& asking, Answers& answers) {
    std::vector<std::thread> holders;
    for (int n = 0; n < 6; ++n)
        holders.emplace_back([&, path] {
            do {
                HeldMediaFile held;
                if (!held.hold(path).ok()) continue;
                for (int ask = 0; ask < 20; ++ask) {
                    answers.looks.fetch_add(1);
                    if (held.atRest(nullptr)) answers.atRest.fetch_add(1);
                }
            } while (asking.load());
        });
    return holders;
}

}  // namespace

TEST(FileRestWatchConcurrency, HoldersOnManyThreadsShareTheWatchOfTheirFile) {
    zeltest::TempDir dir;
    const std::string path = (dir.path() / "recording.bin").string();
    zeltest::writeBytes(path, std::string(4096, 'a'));
    // Its times lie ahead of the clock: only how long it was seen unchanged tells.
    zeltest::setChangedAgo(path, -std::chrono::hours(1));
    {
        HeldMediaFile first;
        ASSERT_TRUE(first.hold(path).ok());
        EXPECT_FALSE(first.atRest(nullptr));
    }
    std::this_thread::sleep_for(unfinishedEndSettleTime + std::chrono::milliseconds(200));

    std::atomic<bool> asking{false};
    Answers unchanged;
    for (std::thread& holder : askOnThreads(path, asking, unchanged)) holder.join();
    EXPECT_EQ(unchanged.atRest.load(), unchanged.looks.load()) << "the file seen unchanged by the holder before";

    const auto grow = [&] {
        zeltest::appendBytes(path, std::string(512, 'b'));
        zeltest::setChangedAgo(path, -std::chrono::hours(1));
    };
    grow();
    asking = true;
    Answers whileGrowing;
    std::vector<std::thread> holders = askOnThreads(path, asking, whileGrowing);
    for (int step = 0; step < zeltest::roundsForBuild(100, 20); ++step) {
        grow();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    asking = false;
    for (std::thread& holder : holders) holder.join();
    EXPECT_GT(whileGrowing.looks.load(), 0);
    EXPECT_EQ(whileGrowing.atRest.load(), 0);
}
