// The benchmark switches are read once per process: each case runs in a process of its own with
// the environment CTest gives it (see CMakeLists.txt).
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "SessionTestSupport.h"
#include "TelemetryTestSupport.h"
#include "engine/state/BenchmarkRunTag.h"
#include "importer/DecodeTelemetryInterface.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

using namespace telemetrytest;

namespace {

struct LineCounts {
    int benchEvents = 0;
    int taggedBench = 0;
    int untaggedBench = 0;
};

LineCounts countBenchmarkLines(const std::string& tag) {
    LineCounts counts;
    for (const std::string& message : zeltest::takeLoggedMessages(zlog::info)) {
        if (message.rfind("[BENCH_EVENTS]", 0) == 0) {
            ++counts.benchEvents;
            EXPECT_EQ(message,
                      "[BENCH_EVENTS] ZELKOR_BENCH_EVENTS_FILE is set, but this build was compiled with "
                      "CV_ENABLE_PERF_TESTING=0; JSONL benchmark events are disabled");
        }
        if (message.rfind("[AEBENCH]", 0) == 0) {
            if (!tag.empty() && message.find("tag=" + tag + " ") != std::string::npos) ++counts.taggedBench;
            else ++counts.untaggedBench;
        }
    }
    return counts;
}

// Reads a few frames of a fresh file, each under a request id.
void readSomeFrames() {
    sessiontest::FilePtr file = sessiontest::openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    for (int n : {0, 1, 60}) ASSERT_TRUE(readFrameUnderRequest(file.get(), n, 8800 + n).ok());
    for (int n : {0, 1, 60}) ZelkorVHostTakeDecodeMetadata(8800 + n, nullptr, 11, 688);
}

}  // namespace

TEST(BenchmarkSwitches, AskedFor) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const char* eventsFile = std::getenv("ZELKOR_BENCH_EVENTS_FILE");
    ASSERT_NE(eventsFile, nullptr);
    std::filesystem::remove(eventsFile);
    zeltest::takeLoggedMessages(zlog::info);
    readSomeFrames();
    readSomeFrames();
    const LineCounts counts = countBenchmarkLines("run-17");
    EXPECT_EQ(counts.benchEvents, 1);  // once per process, however many frames
    EXPECT_GT(counts.taggedBench, 0);
    EXPECT_EQ(counts.untaggedBench, 0);
    EXPECT_FALSE(std::filesystem::exists(eventsFile));  // the event file itself is never written
    EXPECT_EQ(benchmarkRunTag(), "run-17");
}

TEST(BenchmarkSwitches, NotAskedFor) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    zeltest::takeLoggedMessages(zlog::info);
    readSomeFrames();
    // Set after the first read: both switches were read already and stay off.
    const zeltest::TempDir dir;
    setenv("ZELKOR_BENCH_EVENTS_FILE", (dir.path() / "late-events.jsonl").c_str(), 1);
    setenv("ZELKOR_BENCHMARK_RUN_TAG", "late", 1);
    readSomeFrames();
    const LineCounts counts = countBenchmarkLines("");
    EXPECT_EQ(counts.benchEvents, 0);
    EXPECT_EQ(counts.taggedBench + counts.untaggedBench, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "late-events.jsonl"));
    EXPECT_EQ(benchmarkRunTag(), "");
}
