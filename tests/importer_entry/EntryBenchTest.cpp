// The entry's own cost per request on a selector without work: dispatch, clip id, timing, and
// the logging decisions with debug logging off.
#include <chrono>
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
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i) {
            if (callEntry(imGetSupports8) != malSupports8) FAIL();
        }
        const double ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / kCalls;
        best = std::min(best, ns);
    }
    std::printf("[BENCH] entry cost per imGetSupports8 request: %.1f ns (best of 5 runs of %d)\n", best, kCalls);
    RecordProperty("ns_per_request", static_cast<int>(best));
    EXPECT_LT(best, 2000.0);
}

}  // namespace
}  // namespace zeltest
