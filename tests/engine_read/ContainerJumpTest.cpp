// Jumps into MPEG-TS, program stream and M2TS files, whose demuxers have no keyframe index, and into
// an FLV file without a keyframe list (its demuxer indexes only the keyframes it has read): a jump
// far forward into a part nothing has read yet repositions near the target instead of decoding
// every frame in between, a cold read starts at the keyframe before its target instead of backing
// off from a landing past it, and a second jump into a region read once finds its keyframe in what
// the object learned. Every picture is the one FFmpeg's sequential decode gives.
// The stream (40 s of 320x180 H.264, a keyframe every 25 frames, two B-frames) is made here.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ProbeOracle.h"
#include "ReadOracle.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

constexpr int kGop = 25;

struct JumpContainer {
    const char* name;
    std::vector<std::string> copyArgs;  // ffmpeg arguments that write it from the MPEG-TS copy
};

// In the program stream, the keyframe of frame 600 lies in a pack without a time stamp.
const JumpContainer kJumpContainers[] = {
    {"jump.ts", {}},
    {"jump.mpg", {"-f", "mpeg"}},
    {"jump.m2ts", {"-mpegts_m2ts_mode", "1", "-f", "mpegts"}},
};

class ContainerJump : public testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new zeltest::TempDir();
        const std::string ts = path("jump.ts");
        // One encoder thread: the same bytes on every run.
        ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=40", "-c:v", "libx264",
                            "-preset", "ultrafast", "-g", std::to_string(kGop), "-bf", "2", "-threads", "1",
                            "-pix_fmt", "yuv420p", "-f", "mpegts", ts}));
        for (const JumpContainer& c : kJumpContainers) {
            if (c.copyArgs.empty()) continue;
            std::vector<std::string> args{"-i", ts, "-c", "copy"};
            args.insert(args.end(), c.copyArgs.begin(), c.copyArgs.end());
            args.push_back(path(c.name));
            ASSERT_TRUE(ffmpeg(args));
        }
        oracle_ = new Oracle(loadOracle(ts, "yuv420p"));
    }
    static void TearDownTestSuite() {
        delete oracle_;
        delete folder_;
    }
    static std::string path(const std::string& name) { return (folder_->path() / name).string(); }

    // One accurate read; how the request was positioned and how many packets went to the decoder.
    struct Jump {
        ReadOutcome outcome;
        std::string decision;
        std::int64_t packets = 0;
    };
    static Jump read(nr_file* file, int n) {
        Jump jump;
        const std::int64_t before = file->nr_video_stream.run.videoPacketsRead;
        jump.outcome = readDecoded(file, n);
        jump.decision = file->nr_video_stream.request.positionDecision;
        jump.packets = file->nr_video_stream.run.videoPacketsRead - before;
        return jump;
    }
    static void expectFrame(const Jump& jump, int n) {
        ASSERT_TRUE(jump.outcome.result.ok()) << "frame " << n << ": " << jump.outcome.result.message;
        ASSERT_LT(n, static_cast<int>(oracle_->frames.size()));
        EXPECT_EQ(jump.outcome.md5, oracle_->frames[n].md5) << "frame " << n << " is not FFmpeg's";
    }

    static zeltest::TempDir* folder_;
    static Oracle* oracle_;
};

zeltest::TempDir* ContainerJump::folder_ = nullptr;
Oracle* ContainerJump::oracle_ = nullptr;

// The decoder gets the packets from the keyframe before the target to the target, and a few more
// while its threads fill: never a whole group of pictures more.
constexpr std::int64_t kPacketsPastKeyframe = 10;

TEST_F(ContainerJump, FarForwardJumpRepositionsNearTheTarget) {
    ASSERT_EQ(oracle_->frames.size(), 1000u);
    // Every answer comes from the decode, not from a frame cached by an earlier read.
    FrameCacheSwitch cacheOff(false);
    for (const JumpContainer& c : kJumpContainers) {
        SCOPED_TRACE(c.name);
        FileCloser opened{openForRead(path(c.name), NrOpenOptions{}, nullptr)};
        ASSERT_NE(opened.file, nullptr);
        expectFrame(read(opened.file, 0), 0);
        // Frame 900 opens a group of pictures: a seek to it by time lands just past its keyframe.
        const Jump far = read(opened.file, 900);
        expectFrame(far, 900);
        EXPECT_EQ(far.decision, "seek_forward_unindexed_cost");
        EXPECT_LE(far.packets, kPacketsPastKeyframe) << "decoded from far before the target";
        // A short step forward still decodes through.
        const Jump step = read(opened.file, 906);
        expectFrame(step, 906);
        EXPECT_EQ(step.decision.rfind("continue", 0), 0u) << step.decision;
        // Back to the start, then into the same group again: its keyframe is known now.
        expectFrame(read(opened.file, 0), 0);
        const Jump again = read(opened.file, 903);
        expectFrame(again, 903);
        EXPECT_EQ(again.decision, "seek_forward_verified_keyframe_cost");
        EXPECT_LE(again.packets, 3 + kPacketsPastKeyframe);
    }
}

TEST_F(ContainerJump, ColdReadStartsAtTheKeyframeBeforeTheTarget) {
    FrameCacheSwitch cacheOff(false);
    for (const JumpContainer& c : kJumpContainers) {
        SCOPED_TRACE(c.name);
        // A copy of its own: the seek memory keeps what other objects of the same path learned.
        const std::string cold = path(std::string("cold_") + c.name);
        std::filesystem::copy_file(path(c.name), cold, std::filesystem::copy_options::overwrite_existing);
        for (const int n : {500, 612}) {
            FileCloser opened{openForRead(cold, NrOpenOptions{}, nullptr)};
            ASSERT_NE(opened.file, nullptr);
            const Jump jump = read(opened.file, n);
            expectFrame(jump, n);
            EXPECT_EQ(jump.decision, "seek_without_decoded_frame");
            EXPECT_LE(jump.packets, n % kGop + kPacketsPastKeyframe) << "frame " << n;
        }
    }
}

// An FLV file as recorders write it (no keyframe list in its metadata), larger than the opening's
// probe reads (so its demuxer has indexed only the keyframes of its start): a cold read far into it,
// and jumps far forward and back into parts nothing has read, decode from the keyframe before the
// target, also after the length scan has read the file's end.
TEST_F(ContainerJump, FlvWithoutKeyframeListReadsFromTheKeyframeBeforeTheTarget) {
    FrameCacheSwitch cacheOff(false);
    const std::string flv = path("jump.flv");
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=40", "-c:v", "libx264", "-preset",
                        "ultrafast", "-qp", "2", "-g", std::to_string(kGop), "-bf", "2", "-threads", "1", "-pix_fmt",
                        "yuv420p", "-f", "flv", flv}));
    ASSERT_GT(std::filesystem::file_size(flv), 6u << 20);
    const Oracle flvOracle = loadOracle(flv, "yuv420p");
    ASSERT_EQ(flvOracle.frames.size(), 1000u);
    auto expectFlvFrame = [&](const Jump& jump, int n) {
        ASSERT_TRUE(jump.outcome.result.ok()) << "frame " << n << ": " << jump.outcome.result.message;
        EXPECT_EQ(jump.outcome.md5, flvOracle.frames[n].md5) << "frame " << n << " is not FFmpeg's";
    };
    for (const int n : {500, 612, 975}) {
        const std::string cold = path("cold_" + std::to_string(n) + ".flv");
        std::filesystem::copy_file(flv, cold, std::filesystem::copy_options::overwrite_existing);
        FileCloser opened{openForRead(cold, NrOpenOptions{}, nullptr)};
        ASSERT_NE(opened.file, nullptr);
        const Jump jump = read(opened.file, n);
        expectFlvFrame(jump, n);
        EXPECT_LE(jump.packets, n % kGop + kPacketsPastKeyframe)
            << "cold read of frame " << n << " (" << jump.decision << ")";
    }
    FileCloser opened{openForRead(flv, NrOpenOptions{}, nullptr)};
    ASSERT_NE(opened.file, nullptr);
    expectFlvFrame(read(opened.file, 0), 0);
    for (const int n : {900, 300, 700, 450}) {
        const Jump jump = read(opened.file, n);
        expectFlvFrame(jump, n);
        EXPECT_LE(jump.packets, n % kGop + kPacketsPastKeyframe)
            << "jump to frame " << n << " (" << jump.decision << ")";
    }
}

}  // namespace
