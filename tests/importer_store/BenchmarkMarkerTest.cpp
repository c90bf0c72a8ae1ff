// Benchmark marker lines, in a process of their own (the variables are read once per process).
#include <gtest/gtest.h>

#include <cstdlib>

#include "importer/BenchmarkMarker.h"
#include "support/TestSupport.h"

TEST(BenchmarkMarker, AppendsTagAndPathPerOpenWhenAsked) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    const char* file = std::getenv("ZELKOR_BENCHMARK_MARKER_FILE");
    ASSERT_NE(file, nullptr);
    std::remove(file);
    appendBenchmarkMarker("/media/a clip.mp4");
    appendBenchmarkMarker(nullptr);
    appendBenchmarkMarker(std::string("/media/second.mkv"));
    EXPECT_EQ(zeltest::readFileBytes(file), "run-7|/media/a clip.mp4\nrun-7|/media/second.mkv\n");
    std::remove(file);
}
