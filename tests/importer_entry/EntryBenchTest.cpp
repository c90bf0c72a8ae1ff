// The entry's own cost per request on a selector without work: dispatch, clip id, timing, and
// the logging decisions with debug logging off.
#include <time.h>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "EntryTestSupport.h"

namespace zeltest {
namespace {

TEST(EntryBench, CostPerRequestOnGetSupports8) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    entryTestHome();
    FakeHost::instance().setApp(kHostAppPremierePro, 25);
    alignas(8) HostImporterInfo info{};
    ASSERT_EQ(callEntry(imInit, &info), imNoErr);
    constexpr int kCalls = 1'000'000;
    double best = 1e300;
    // The processor time of this thread, not the time on the wall: a machine whose cores other
    // work shares takes the thread off its core for a while, which is no cost of the entry.
    const auto threadCpuNs = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
    };
    for (int run = 0; run < 5; ++run) {
        const double start = threadCpuNs();
        for (int i = 0; i < kCalls; ++i) {
            if (callEntry(imGetSupports8) != malSupports8) FAIL();
        }
        best = std::min(best, (threadCpuNs() - start) / kCalls);
    }
    std::printf("[BENCH] entry cost per imGetSupports8 request: %.1f ns of processor time (best of 5 runs of %d)\n",
                best, kCalls);
    RecordProperty("ns_per_request", static_cast<int>(best));
    EXPECT_LT(best, 2000.0);
}

}  // namespace
}  // namespace zeltest
