// Many host threads whose first calls arrive at once: one start-up environment, one file store,
// the start-up notices shown once, every clip created on its own.
#include <algorithm>
#include <barrier>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"
#include "importer/FileStore.h"
#include "importer/ZelkorPrivateData.h"

namespace zeltest {
namespace {

// Start-up happens once per process, so the test needs a process in which nothing has called the
// entry yet. The threads only record their results, each in its own slot, and the checks run after
// the join.
TEST(EntryConcurrentStartup, FirstCallsOnManyThreads) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    // Called before the threads exist, so the test home is not first set up by several of them at
    // once.
    entryTestHome();
    FakeHost& host = FakeHost::instance();
    host.setApp(kHostAppPremierePro, 28, 0, 0);  // untested: one notice at imInit
    constexpr int kThreads = 8;
    // Holds the threads until all eight have arrived, so that their imInit calls overlap as much
    // as possible.
    std::barrier start(kThreads);
    // Sized in advance: each thread writes its own element, which needs no lock. The null and -1
    // values reveal a slot that was never written.
    std::vector<nr_file_storage*> stores(kThreads, nullptr);
    std::vector<int> results(kThreads, -1);
    std::vector<int> opens(kThreads, -1);
    std::vector<int> closes(kThreads, -1);
    std::vector<std::int64_t> ids(kThreads, -1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            alignas(8) HostImporterInfo info{};
            // The last argument alternates between threads, so calls with both values compete in
            // start-up.
            results[t] = callEntry(imInit, &info, nullptr, t % 2 == 1);
            stores[t] = processFileStorage();
            for (int i = 0; i < 200; ++i) callEntry(imGetSupports8);
            // A clip per thread (its file is missing), created and closed.
            const std::u16string path = utf16Path((entryTestHome() / ("missing" + std::to_string(t) + ".mkv")).string());
            alignas(8) HostFileOpenRecord open{};
            open.filePath = path.c_str();
            HostFileRef fileRef = nullptr;
            opens[t] = callEntry(imOpenFile8, &fileRef, &open);
            HostHandle handle = open.privateData;
            // Read before the close, which clears the handle and ends the private data.
            ids[t] = handle ? static_cast<std::int64_t>(zelkorPrivateData(handle)->zelkorId) : -1;
            closes[t] = callEntry(imCloseFile, &fileRef, &handle);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], imNoErr) << t;
        EXPECT_NE(stores[t], nullptr) << t;
        EXPECT_EQ(stores[t], stores[0]) << t;
        EXPECT_EQ(opens[t], imBadFile) << t;
        EXPECT_EQ(closes[t], imNoErr) << t;
        EXPECT_GE(ids[t], 0) << t;
    }
    // Sorting puts equal ids side by side, where adjacent_find sees them: 3, 1, 3 becomes 1, 3, 3.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "clip ids are unique";
    EXPECT_EQ(host.liveHandles(), 0);
    const auto shown = host.takeShownMessages();
    // Eight imInit calls, but one notice.
    ASSERT_EQ(shown.size(), 1u);
    // rfind with position 0 is a prefix test, so the rest of the title is left open.
    EXPECT_EQ(shown[0].title.rfind("Zelkor wasn't tested with this version of Adobe Premiere Pro", 0), 0u);
}

}  // namespace
}  // namespace zeltest
