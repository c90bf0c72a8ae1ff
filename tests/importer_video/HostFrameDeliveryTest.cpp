// Frames through the simulated host: on the engine's access fixtures, sequential, reverse and 200
// seeded random requests (every request in the first layout, a regular sample of them in the
// others); every delivered frame equals FFmpeg's own decode
// converted to the same layout by the command line, in the buffer the host made (padded rows,
// packed RGB and VUYA bottom-up), with nothing written outside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "support/TestSupport.h"

using namespace videotest;

namespace {

struct DeliveryCase {
    const char* fixture;
    bool broken;  // a damaged file: a refused frame is an acceptable answer
    bool tenBit;  // the P010 layout applies
};

std::vector<DeliveryCase> deliveryCases() {
    return {
        {"fr_h264_opengop.mp4", false, false}, {"fr_h264_opengop.mkv", false, false},
        {"fr_h264_opengop.ts", false, false},  {"fr_hevc_opengop.mp4", false, false},
        {"fr_vp9_altref.webm", false, false},  {"fr_av1.mkv", false, false},
        {"fr_vfr.mkv", false, false},          {"fr_truncated.ts", true, false},
        {"hevc_main10.mkv", false, true},
    };
}

// One layout's oracle: FFmpeg's frames converted by the command line, as MD5s (and, for v210,
// the bytes, to judge the scaler's rounding).
struct LayoutOracleFrames {
    std::vector<std::string> md5s;
    std::vector<std::string> v210Frames;
};

// Reads frames of one layout through the host and counts the answers that are not FFmpeg's frame.
class DeliveryRun {
public:
    DeliveryRun(const DeliveryCase& c, const HostLayout& layout, const FrameTiming& timing,
                const LayoutOracleFrames& oracle, simhost::SimHost& host, simhost::SimClip& clip)
        : case_(c), layout_(layout), timing_(timing), md5s_(oracle.md5s), v210Frames_(oracle.v210Frames),
          host_(host), clip_(clip) {}

    void check(int n, const char* pattern) {
        ++requests_;
        const ForcedFormat forced(layout_.format == timing_.naturalFormat() ? ZelPixelFormat::NONE : layout_.format);
        const simhost::SimFrame frame = clip_.readFrame(n, layout_.hostFormat);
        host_.clearFrameCache();  // no answer comes from the host's own cache
        const std::vector<int> expected = timing_.framesFor(n);
        if (!frame.ok()) {
            if (!case_.broken && !expected.empty())
                wrongAnswer(pattern, n, "refused with " + std::to_string(frame.result));
            return;
        }
        if (frame.answeredFormat != layout_.hostFormat || frame.buffer.pixelFormat != frame.answeredFormat) {
            wrongAnswer(pattern, n, "answered in another format");
            return;
        }
        if (!frame.paddingIntact()) wrongAnswer(pattern, n, "written outside the picture");
        std::vector<std::uint8_t> bytes = frame.pictureBytes();
        const std::string md5 = pictureMd5(bytes, layout_.format, frame.buffer.width, frame.buffer.height);
        bool match =
            std::any_of(expected.begin(), expected.end(), [&](int i) { return i < int(md5s_.size()) && md5s_[i] == md5; });
        if (!match && !v210Frames_.empty()) {
            clearV210Tail(bytes.data(), frame.buffer.width, frame.buffer.height);
            for (int i : expected) {
                const std::string& want = v210Frames_[i];
                if (want.size() != bytes.size()) continue;
                const int difference = largestV210SampleDifference(
                    bytes.data(), reinterpret_cast<const std::uint8_t*>(want.data()), bytes.size());
                largestV210Difference_ = std::max(largestV210Difference_, difference);
                if (difference <= kV210ScalerRounding) {
                    match = true;
                    ++v210Rounded_;
                    break;
                }
            }
        }
        if (!match) {
            if (case_.broken) ++brokenMismatches_;
            else wrongAnswer(pattern, n, "not FFmpeg's frame");
        }
    }
    const HostLayout& layout() const { return layout_; }
    bool checksV210() const { return !v210Frames_.empty(); }
    int wrong() const { return wrong_; }
    int requests() const { return requests_; }
    int brokenMismatches() const { return brokenMismatches_; }
    int v210Rounded() const { return v210Rounded_; }
    int largestV210Difference() const { return largestV210Difference_; }

private:
    // Reports the first wrong answers in full and counts all of them.
    void wrongAnswer(const char* pattern, int n, const std::string& what) {
        if (++wrong_ <= 10) ADD_FAILURE() << case_.fixture << " " << layout_.name << " " << pattern << " frame " << n << ": " << what;
    }
    const DeliveryCase& case_;
    const HostLayout& layout_;
    const FrameTiming& timing_;
    const std::vector<std::string>& md5s_;
    const std::vector<std::string>& v210Frames_;
    simhost::SimHost& host_;
    simhost::SimClip& clip_;
    int wrong_ = 0;
    int requests_ = 0;
    int brokenMismatches_ = 0;
    int v210Rounded_ = 0;
    int largestV210Difference_ = 0;
};

class HostFrameDelivery : public ::testing::TestWithParam<DeliveryCase> {};

}  // namespace

// Sequential, reverse and 200 seeded random requests in the first layout, and a regular sample of
// the same requests in each other layout right after it: the first layout's request seeks and
// decodes, the others exercise the conversion of the same decoded frame.
TEST_P(HostFrameDelivery, EveryFrameIsFfmpegsFrameInEveryHostLayout) {
    const DeliveryCase& c = GetParam();
    const std::string path = zeltest::fixturePath(c.fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid()) << c.fixture;

    std::vector<HostLayout> layouts;
    for (const HostLayout& layout : hostLayouts())
        if (layout.format != ZelPixelFormat::YUV420P10U || c.tenBit) layouts.push_back(layout);
    // The source's own layout first: P010 for a 10-bit source.
    if (c.tenBit)
        std::stable_partition(layouts.begin(), layouts.end(),
                              [](const HostLayout& layout) { return layout.format == ZelPixelFormat::YUV420P10U; });
    std::vector<LayoutOracleFrames> oracles(layouts.size());
    for (std::size_t i = 0; i < layouts.size(); ++i) {
        oracles[i].md5s = convertedFrameMd5s(path, layouts[i].format, timing.width(), timing.height());
        ASSERT_EQ(int(oracles[i].md5s.size()), timing.frameCount()) << "the command line's " << layouts[i].name;
        if (layouts[i].format == ZelPixelFormat::V210_422P10U)
            oracles[i].v210Frames = convertedFrames(path, layouts[i].format, timing.width(), timing.height());
    }

    HostClip host(c.fixture);
    REQUIRE_OPENED_CLIP(host);
    std::vector<DeliveryRun> runs;
    for (std::size_t i = 0; i < layouts.size(); ++i)
        runs.emplace_back(c, layouts[i], timing, oracles[i], *host.host, *host.clip);
    // The first layout answers every request; the others answer every kOtherLayoutStride-th
    // request of each pattern, which keeps the suite's time within the CI budget while every
    // layout still sees sequential, reverse and random requests.
    constexpr int kOtherLayoutStride = 8;
    int request = 0;
    const auto checkAll = [&](int n, const char* pattern) {
        runs.front().check(n, pattern);
        if (request++ % kOtherLayoutStride != 0) return;
        for (std::size_t i = 1; i < runs.size(); ++i) runs[i].check(n, pattern);
    };
    const int n = timing.frameCount();
    for (int i = 0; i < n; ++i) checkAll(i, "sequential");
    for (int i = n - 1; i >= 0; --i) checkAll(i, "reverse");
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < 200; ++i) checkAll(pick(random), "random");

    for (const DeliveryRun& run : runs) {
        SCOPED_TRACE(run.layout().name);
        EXPECT_EQ(run.wrong(), 0) << run.wrong() << " wrong frames out of " << run.requests();
        if (c.broken) RecordProperty(std::string("damaged_frames_differing_") + run.layout().name, run.brokenMismatches());
        if (run.checksV210()) {
            RecordProperty("v210_frames_within_scaler_rounding", run.v210Rounded());
            RecordProperty("v210_largest_sample_difference", run.largestV210Difference());
            std::printf("%s v210: %d of %d answers equal the command line's within %d (largest difference %d)\n",
                        c.fixture, run.v210Rounded(), run.requests(), kV210ScalerRounding, run.largestV210Difference());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostFrameDelivery, ::testing::ValuesIn(deliveryCases()),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                             std::string name = info.param.fixture;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// An MP4 cut whose presented times skip a frame period just before its last picture (..., 149,
// 150, 152): imGetInfo8 declares the frames FFmpeg's decode presents on the clip's frame grid, up
// to the end of that last picture, and the host's last frame, the one before it and the skipped
// period are the pictures the decode presents at their times.
TEST(HostClipLength, CutWithASkippedPeriodDeclaresItsLastPicture) {
    const char* fixture = "mux_mp4_cut_gap.mp4";
    const std::string path = zeltest::fixturePath(fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid());
    int presented = 0;
    while (!timing.framesFor(presented).empty()) ++presented;
    const HostLayout& layout = hostLayouts().front();
    const std::vector<std::string> md5s = convertedFrameMd5s(path, layout.format, timing.width(), timing.height());
    ASSERT_EQ(int(md5s.size()), timing.frameCount());

    HostClip host(fixture);
    REQUIRE_OPENED_CLIP(host);
    ASSERT_EQ(+host.clip->info.frameCount, presented);
    EXPECT_GT(presented, timing.frameCount()) << "the fixture's presented times skip no period";
    const ForcedFormat forced(layout.format == timing.naturalFormat() ? ZelPixelFormat::NONE : layout.format);
    for (const int n : {presented - 1, presented - 2, presented - 3}) {
        const simhost::SimFrame frame = host.clip->readFrame(n, layout.hostFormat);
        host.host->clearFrameCache();
        ASSERT_TRUE(frame.ok()) << "frame " << n << " refused with " << frame.result;
        const std::string md5 = pictureMd5(frame.pictureBytes(), layout.format, frame.buffer.width, frame.buffer.height);
        const std::vector<int> expected = timing.framesFor(n);
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [&](int i) { return md5s[i] == md5; }))
            << "frame " << n << " of " << presented;
    }
    EXPECT_EQ(timing.framesFor(presented - 1), std::vector<int>{timing.frameCount() - 1});
}

// The host may make a buffer of another pixel format than the one asked for: the importer then
// fills a buffer of the format the host made (and names it in the answer), never the other
// layout into it.
TEST(HostFrameBuffer, ReplacedFormatIsFilledInTheFormatTheHostMade) {
    const char* fixture = "h264_nob.mkv";
    const std::string path = zeltest::fixturePath(fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid());
    const std::vector<std::string> bgra = convertedFrameMd5s(path, ZelPixelFormat::BGRA_32, timing.width(), timing.height());
    ASSERT_EQ(int(bgra.size()), timing.frameCount());
    HostClip host(fixture);
    REQUIRE_OPENED_CLIP(host);
    host.host->replacePixelFormat(PrPixelFormat_UYVY_422_8u_709, PrPixelFormat_BGRA_4444_8u);
    const ForcedFormat forced(ZelPixelFormat::UYVY422);
    for (int n : {7, 8}) {
        const simhost::SimFrame frame = host.clip->readFrame(n, PrPixelFormat_UYVY_422_8u_709);
        host.host->clearFrameCache();
        ASSERT_TRUE(frame.ok()) << frame.result;
        EXPECT_EQ(frame.buffer.pixelFormat, PrPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(frame.answeredFormat, PrPixelFormat_BGRA_4444_8u);
        EXPECT_TRUE(frame.paddingIntact());
        const std::vector<int> expected = timing.framesFor(n);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(frame.md5(), bgra[expected.front()]);
    }
}

// Requests the importer refuses: a time before the file, a frame past its end, a size FFmpeg
// cannot address. None leaves a buffer behind.
TEST(HostFrameBuffer, RefusedRequestsLeaveNoBuffer) {
    HostClip host("h264_nob.mkv");
    REQUIRE_OPENED_CLIP(host);
    {
        const simhost::SimFrame before = host.clip->readFrameAtTime(-simhost::kTicksPerSecond, PrPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(before.result, imFrameNotFound);
        EXPECT_FALSE(before.ok());
        host.host->clearMessages();
        const simhost::SimFrame past = host.clip->readFrame(100000, PrPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(past.result, imFrameNotFound);
        EXPECT_FALSE(past.ok());
        // The error box names the frame asked for and the clip's last frame (75 frames: 0 to 74).
        const std::vector<simhost::HostMessage> shown = host.host->messages();
        ASSERT_FALSE(shown.empty());
        EXPECT_FALSE(shown.back().title.empty());
        EXPECT_NE(shown.back().text.find("100000"), std::string::npos) << shown.back().text;
        EXPECT_NE(shown.back().text.find("74"), std::string::npos) << shown.back().text;
        const simhost::SimFrame huge = host.clip->readFrame(0, PrPixelFormat_BGRA_4444_8u, 100000, 100000);
        EXPECT_NE(huge.result, imNoErr);
        EXPECT_FALSE(huge.ok());
    }
    EXPECT_EQ(host.host->balance().livePPix, 0);
}
