// A recording with a drop-out (its times jump 9 s forward, which is not a join): on the frame
// grid the last picture before the gap holds until the first one after it is due, frame for
// frame as the ffmpeg command line's constant-rate output (-fps_mode cfr) shows them, read
// sequentially, in seeded random order and cold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <tuple>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

TEST(RecordingGapFrames, LastPictureHoldsUntilTheNextIsDueAsTheConstantRateOutput) {
    zeltest::TempDir folder;
    const std::string first = (folder.path() / "a.ts").string(), second = (folder.path() / "b.ts").string();
    const std::string path = (folder.path() / "gap.ts").string();
    // Two pictures (testsrc2, then testsrc), so that the parts' frames differ.
    for (const auto& [output, source, offset] :
         {std::tuple{first, "testsrc2", "0"}, std::tuple{second, "testsrc", "13"}})
        ffmpeg({"-f", "lavfi", "-i", std::string(source) + "=size=160x90:rate=25:duration=4", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=4", "-c:v", "libx264", "-preset", "veryfast", "-bf",
                "2", "-g", "25", "-threads", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-output_ts_offset", offset, "-f", "mpegts", output});
    {
        std::ofstream out(path, std::ios::binary);
        out << zeltest::readFileBytes(first) << zeltest::readFileBytes(second);
    }
    // A file just written may still grow: its last pictures wait until it is at rest (its time set
    // back past the settle time instead of waiting).
    zeltest::dateBack(path);
    const std::vector<std::string> expected = constantRateFrames(path);
    ASSERT_GT(expected.size(), 400u);

    std::string error;
    nr_file* file = openForRead(path, NrOpenOptions{}, &error);
    ASSERT_NE(file, nullptr) << error;
    const int declared = file->header.frameCount;
    EXPECT_EQ(declared, static_cast<int>(expected.size()));
    auto check = [&](nr_file* reader, int n, const char* pattern) {
        const ReadOutcome got = readDecoded(reader, n);
        ASSERT_TRUE(got.result.ok()) << pattern << " frame " << n << ": " << got.result.details;
        EXPECT_EQ(got.md5, expected[static_cast<std::size_t>(n)]) << pattern << " frame " << n;
    };
    const int frames = std::min(declared, static_cast<int>(expected.size()));
    for (int n = 0; n < frames; ++n) check(file, n, "sequential");
    std::mt19937 random(42);
    for (int i = 0; i < 60; ++i) check(file, static_cast<int>(random() % static_cast<unsigned>(frames)), "random");
    closeFile(file);

    // Cold: the last picture before the gap, inside the gap, either side of the first picture after it.
    for (int n : {99, 100, 200, 320, 321, 322, 323, 324}) {
        if (n >= frames) continue;
        nr_file* cold = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(cold, nullptr) << error;
        check(cold, n, "cold");
        closeFile(cold);
    }
}

}  // namespace
