// After a reposition no decoder output counts until the decoder reaches a point that decodes
// cleanly. HEVC in MPEG-TS is the file that shows it: the demuxer's backward seek lands on packets
// that are not keyframes, and the HEVC decoder then outputs pictures built on missing references
// with the right time stamps. Every answer is checked against FFmpeg's own sequential decode:
// cold reads (a fresh object each), seeded random reads in one object, and the repositions of the
// decoder recoveries, which must land at or before their target.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ReadOracle.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/seek/Reposition.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace readtest;

namespace {

const char* const kFiles[] = {"mux_hevc_opengop.ts", "mux_hevc_closedgop.ts", "mux_hevc_remux.ts"};

class CleanStartTest : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        path_ = zeltest::fixturePath(GetParam()).string();
        std::string error;
        FileCloser probe{openForRead(path_, NrOpenOptions{}, &error)};
        ASSERT_NE(probe.file, nullptr) << error;
        const int format = probe.file->nr_video_stream.handles.codecContext->pix_fmt;
        oracle_ = loadOracle(path_, av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)));
        ASSERT_FALSE(oracle_.frames.empty());
    }

    int frameCount() const { return static_cast<int>(oracle_.frames.size()); }
    nr_file* open() { return openForRead(path_, NrOpenOptions{}, nullptr); }

    // The oracle's picture for the request's timestamp, or "" past the last frame.
    std::string expectedMd5(nr_file* file, int n) const {
        const std::vector<int> presenting = framesPresenting(oracle_, frameToTimestamp(file, n));
        return presenting.empty() ? std::string() : oracle_.frames[presenting.front()].md5;
    }

    // Reads frame n and counts a wrong answer; a failure inside the file counts as wrong too.
    void check(nr_file* file, int n, const char* pattern, int* wrong) {
        const ReadOutcome got = readDecoded(file, n);
        const std::string expected = expectedMd5(file, n);
        if (got.result.ok() && got.md5 == expected) return;
        ++*wrong;
        ADD_FAILURE() << GetParam() << " " << pattern << ": frame " << n << " code " << got.result.code
                      << " got burned-in " << got.burnedIn << " pts " << got.pts << " " << got.result.message;
    }

    std::string path_;
    Oracle oracle_;
};

TEST_P(CleanStartTest, ColdReadsMatchSequentialDecode) {
    const int n = frameCount();
    std::vector<int> frames;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < 24; ++i) frames.push_back(pick(random));
    for (int i = n - 3; i < n; ++i) frames.push_back(i);  // the last frames, read cold
    frames.push_back(oracle_.keyframes.back() - 1);        // a leading picture of the last group
    int wrong = 0;
    for (int frame : frames) {
        FileCloser fresh{open()};
        ASSERT_NE(fresh.file, nullptr);
        check(fresh.file, frame, "cold", &wrong);
    }
    EXPECT_EQ(wrong, 0);
}

TEST_P(CleanStartTest, RandomReadsInOneObjectMatchSequentialDecode) {
    FileCloser file{open()};
    ASSERT_NE(file.file, nullptr);
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> pick(0, frameCount() - 1);
    int wrong = 0;
    for (int i = 0; i < 200; ++i) check(file.file, pick(random), "random", &wrong);
    EXPECT_EQ(wrong, 0);
}

// The retry paths restart decoding for a target: the reopen in software and the reopen after a
// failed hardware negotiation reposition, as does the out-of-memory retry (through
// repositionAtOrBeforeTarget). The first frame decoded afterwards must lie at or before the
// target and be the picture FFmpeg decodes for its time stamp; with the seeking table's group of
// the target known, and with the table emptied so that the keyframe must be found in the packets.
TEST_P(CleanStartTest, RetryRepositionsLandAtOrBeforeTheTarget) {
    enum Path { softwareReopen, negotiationReopen, outOfMemoryReposition };
    const int n = frameCount();
    const int targets[] = {30, 37, n / 2 + 1, n - 2, n - 1};
    static const std::int64_t noFastStep[2] = {0, 0};
    for (const Path path : {softwareReopen, negotiationReopen, outOfMemoryReposition}) {
        for (const bool withTable : {true, false}) {
            for (const int target : targets) {
                SCOPED_TRACE(testing::Message() << "path " << path << " table " << withTable << " target " << target);
                FileCloser file{open()};
                ASSERT_NE(file.file, nullptr);
                ASSERT_TRUE(readDecoded(file.file, n - 1).result.ok());  // the table learns every group
                VideoDecoderState& state = file.file->nr_video_stream;
                if (!withTable) state.seekingTable.groups.clear();
                const std::int64_t targetTs = frameToTimestamp(file.file, target);
                std::int64_t ts = AV_NOPTS_VALUE;
                NrResult read;
                if (path == negotiationReopen) {
                    state.hardwareHistory.failedFormats.pending = 1;
                    state.hardwareHistory.failedFormats.pendingDeviceType = AV_HWDEVICE_TYPE_VULKAN;
                    read = readNextFrame(file.file, targetTs, &ts, noFastStep, nullptr);
                } else {
                    const NrResult repositioned = path == softwareReopen
                                                      ? reopenVideoStreamWithSoftwareDecode(file.file, targetTs)
                                                      : repositionAtOrBeforeTarget(file.file, targetTs);
                    ASSERT_TRUE(repositioned.ok()) << repositioned.details;
                    read = readNextFrame(file.file, targetTs, &ts, noFastStep, nullptr);
                }
                ASSERT_TRUE(read.ok()) << read.code << " " << read.details;
                EXPECT_LE(ts, targetTs);
                const auto same = std::find_if(oracle_.frames.begin(), oracle_.frames.end(),
                                               [&](const OracleFrame& f) { return f.pts == ts; });
                ASSERT_NE(same, oracle_.frames.end()) << "no frame at " << ts;
                EXPECT_EQ(frameMd5(state.handles.slots[state.handles.activeSlot].frame), same->md5);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(HevcInTs, CleanStartTest, testing::ValuesIn(kFiles), [](const auto& info) {
    std::string name = info.param;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

}  // namespace
