// Long files: what a read costs in bytes is what the request needs, not what the file holds. A
// forward jump in an MXF file with its index (MPEG-2 as the ffmpeg command line writes it) reads
// about a group of pictures, not every picture between; the open of a continuous MPEG-TS longer
// than 11.4 hours reads less than the file, not glances and then the whole file again (how few
// places the glances read on a stream of a higher rate is the search's own test,
// TimeJumpSearchTest). The files are made here by stream copy of a short encode, and every
// picture read is the one FFmpeg's decode gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

constexpr int kMxfGop = 50;

class LongFileRead : public testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = new zeltest::TempDir(); }
    static void TearDownTestSuite() { delete folder_; }
    static std::string path(const std::string& name) { return (folder_->path() / name).string(); }

    // The segment repeated `times` times by the concat demuxer, copied into `out` with `format`.
    static bool repeat(const std::string& segment, int times, const std::vector<std::string>& format,
                       const std::string& out) {
        const std::string list = path("list.txt");
        {
            std::ofstream file(list);
            for (int i = 0; i < times; ++i) file << "file '" << segment << "'\n";
        }
        std::vector<std::string> args{"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"};
        args.insert(args.end(), format.begin(), format.end());
        args.push_back(out);
        return ffmpegWhole(args);
    }

    static zeltest::TempDir* folder_;
};

zeltest::TempDir* LongFileRead::folder_ = nullptr;

// One read and what it cost.
struct CountedRead {
    ReadOutcome outcome;
    std::int64_t bytes = 0;
    std::int32_t decoded = 0;
};

CountedRead countedRead(nr_file* file, int n) {
    CountedRead read;
    read.outcome = readDecoded(file, n);
    read.bytes = file->nr_video_stream.request.bytesRead;
    read.decoded = file->nr_video_stream.request.decodedFrameCount;
    return read;
}

// Ten minutes of 320x180 MPEG-2 (two B-frames, a keyframe every 2 s) in MXF OP1a with its index:
// after frame 0, a jump far forward past anything read decodes from the keyframe before its target
// and reads a few groups of pictures, where decoding through read the file up to it.
TEST_F(LongFileRead, MxfForwardJumpReadsAboutAGroupOfPictures) {
    const std::string segment = path("mpeg2.ts");
    const std::string mxf = path("mpeg2_10min.mxf");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=10", "-c:v", "mpeg2video", "-g",
                        std::to_string(kMxfGop), "-bf", "2", "-flags", "+cgop", "-sc_threshold", "1000000000",
                        "-qscale:v", "31", "-threads", "1", "-f", "mpegts", segment}));
    ASSERT_TRUE(repeat(segment, 60, {"-r", "25", "-f", "mxf"}, mxf));
    const Oracle oracle = loadOracle(mxf, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 15000u);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(mxf));
    const std::int64_t groupBytes = size / (15000 / kMxfGop);

    FrameCacheSwitch cacheOff(false);
    FileCloser opened{openForRead(mxf, NrOpenOptions{}, nullptr)};
    ASSERT_NE(opened.file, nullptr);
    for (const int n : {0, 14000, 14013, 9021, 14999}) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const CountedRead read = countedRead(opened.file, n);
        ASSERT_TRUE(read.outcome.result.ok()) << read.outcome.result.message;
        EXPECT_EQ(read.outcome.md5, oracle.frames[static_cast<std::size_t>(n)].md5);
        EXPECT_LE(read.decoded, 2 * kMxfGop);
        EXPECT_LE(read.bytes, 8 * groupBytes + (256 << 10)) << "a group of pictures is " << groupBytes << " bytes";
    }
}

// Twelve hours at 2 pictures a second (H.264, a keyframe every 2 s, 100 MB), its times continuous.
TEST_F(LongFileRead, TransportStreamPastElevenHoursIsNotReadWholeAtOpen) {
    const std::string segment = path("h264_60s.ts");
    const std::string ts = path("h264_12h.ts");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=2:duration=60", "-c:v", "libx264", "-preset",
                        "ultrafast", "-crf", "45", "-g", "4", "-pix_fmt", "yuv420p", "-threads", "1", "-f", "mpegts", segment}));
    ASSERT_TRUE(ffmpegWhole({"-stream_loop", "719", "-i", segment, "-c", "copy", "-f", "mpegts", ts}));
    const Oracle oracle = loadOracle(segment, "yuv420p");
    ASSERT_EQ(oracle.frames.size(), 120u);
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(ts));

    FrameCacheSwitch cacheOff(false);
    FileCloser opened{openForRead(ts, NrOpenOptions{}, nullptr)};
    ASSERT_NE(opened.file, nullptr);
    EXPECT_FALSE(opened.file->timeline.joined());
    // Its seconds hold few bytes, so the glances at its times (one per 10 s of it) read a good
    // part of it; but less than the file, where a file past 11.4 hours was given up as one that may
    // hide a jump and read whole after the glances.
    const std::int64_t openBytes = bytesReadFromFile(*opened.file);
    EXPECT_LT(openBytes, size * 3 / 4) << "of " << size << " bytes";
    EXPECT_EQ(opened.file->header.frameCount, 86400);
    // The copies repeat the segment's pictures: frame n is the segment's n mod 120.
    for (const int n : {0, 81000, 86399}) {
        const ReadOutcome read = readDecoded(opened.file, n);
        ASSERT_TRUE(read.result.ok()) << "frame " << n << ": " << read.result.message;
        EXPECT_EQ(read.md5, oracle.frames[static_cast<std::size_t>(n % 120)].md5) << "frame " << n;
    }
}

}  // namespace
