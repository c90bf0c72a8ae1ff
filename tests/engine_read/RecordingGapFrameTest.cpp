// A recording with a drop-out (its times jump 9 s forward, which is not a join): on the frame
// grid the last picture before the gap holds at every frame of the gap, up to the frame of the
// first picture after it (the ffmpeg command line's decode held on the grid), read sequentially,
// in seeded random order and cold.
#include <gtest/gtest.h>

#include <algorithm>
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

TEST(RecordingGapFrames, LastPictureHoldsUntilTheNextIsDue) {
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
    const std::vector<std::string> expected = heldGridFrames(path, "25");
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

// Captures that dropped one, two and three frames (the pictures keep their times): every frame of a
// gap holds the picture before it, the last one included, and the picture after the gap first
// shows at its own frame. On an exact clock (AVI, 25 fps) and on millisecond and 90 kHz clocks
// whose times round the NTSC rate's (Matroska, FLV, MPEG-TS), none of which gives the pictures a
// duration reaching over the gap.
TEST(RecordingGapFrames, EveryFrameOfADropHoldsThePictureBefore) {
    struct DropClip {
        const char* name;
        const char* rate;
        std::vector<std::string> codec;
    };
    const DropClip clips[] = {
        {"drops.avi", "25", {"-c:v", "mpeg4", "-bf", "0", "-q:v", "5"}},
        {"drops.mkv", "30000/1001", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "2"}},
        {"drops.flv", "30000/1001", {"-c:v", "flv1", "-q:v", "5"}},
        {"drops.ts", "30000/1001", {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0"}},
    };
    // Frames 30, 60-61 and 90-92 are dropped.
    const std::string drop = "select='not(eq(n\\,30)+between(n\\,60\\,61)+between(n\\,90\\,92))'";
    zeltest::TempDir folder;
    for (const DropClip& clip : clips) {
        SCOPED_TRACE(clip.name);
        const std::string path = (folder.path() / clip.name).string();
        std::vector<std::string> args{"-f", "lavfi", "-i", std::string("testsrc2=size=160x90:rate=") + clip.rate,
                                      "-frames:v", "120", "-vf", drop, "-fps_mode", "passthrough", "-g", "30",
                                      "-threads", "2", "-pix_fmt", "yuv420p"};
        args.insert(args.end(), clip.codec.begin(), clip.codec.end());
        args.push_back(path);
        ffmpegWhole(args);
        const std::vector<std::string> expected = heldGridFrames(path, clip.rate);
        ASSERT_GE(expected.size(), 114u);
        std::string error;
        nr_file* file = openForRead(path, NrOpenOptions{}, &error);
        ASSERT_NE(file, nullptr) << error;
        const int frames = std::min(file->header.frameCount, static_cast<int>(expected.size()));
        EXPECT_GE(frames, 114);
        auto check = [&](nr_file* reader, int n, const char* pattern) {
            const ReadOutcome got = readDecoded(reader, n);
            ASSERT_TRUE(got.result.ok()) << pattern << " frame " << n << ": " << got.result.details;
            EXPECT_EQ(got.md5, expected[static_cast<std::size_t>(n)]) << pattern << " frame " << n;
        };
        for (int n = 0; n < frames; ++n) check(file, n, "sequential");
        closeFile(file);
        // Cold: the last frame of each gap, and the picture after it.
        for (int n : {30, 31, 61, 62, 92, 93}) {
            nr_file* cold = openForRead(path, NrOpenOptions{}, &error);
            ASSERT_NE(cold, nullptr) << error;
            check(cold, n, "cold");
            closeFile(cold);
        }
    }
}

}  // namespace
