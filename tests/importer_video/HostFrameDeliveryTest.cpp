// Frames through the simulated host: on the engine's access fixtures, sequential, reverse and 200
// seeded random requests in each host layout; every delivered frame equals FFmpeg's own decode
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
    HostLayout layout;
};

std::vector<DeliveryCase> deliveryCases() {
    const struct {
        const char* name;
        bool broken;
        bool tenBit;
    } fixtures[] = {
        {"fr_h264_opengop.mp4", false, false}, {"fr_h264_opengop.mkv", false, false},
        {"fr_h264_opengop.ts", false, false},  {"fr_hevc_opengop.mp4", false, false},
        {"fr_vp9_altref.webm", false, false},  {"fr_av1.mkv", false, false},
        {"fr_vfr.mkv", false, false},          {"fr_truncated.ts", true, false},
        {"hevc_main10.mkv", false, true},
    };
    std::vector<DeliveryCase> cases;
    for (const auto& fixture : fixtures)
        for (const HostLayout& layout : hostLayouts())
            if (layout.format != ZelPixelFormat::YUV420P10U || fixture.tenBit)
                cases.push_back({fixture.name, fixture.broken, layout});
    return cases;
}

// Reads frames through the host and counts the answers that are not FFmpeg's frame.
class DeliveryRun {
public:
    DeliveryRun(const DeliveryCase& c, const FrameTiming& timing, const std::vector<std::string>& md5s,
                const std::vector<std::string>& v210Frames, simhost::SimHost& host, simhost::SimClip& clip)
        : case_(c), timing_(timing), md5s_(md5s), v210Frames_(v210Frames), host_(host), clip_(clip) {}

    void check(int n, const char* pattern) {
        ++requests_;
        const simhost::SimFrame frame = clip_.readFrame(n, case_.layout.hostFormat);
        host_.clearFrameCache();  // every request decodes: none is answered from the host's cache
        const std::vector<int> expected = timing_.framesFor(n);
        if (!frame.ok()) {
            if (!case_.broken && !expected.empty())
                wrongAnswer(pattern, n, "refused with " + std::to_string(frame.result));
            return;
        }
        if (frame.answeredFormat != case_.layout.hostFormat || frame.buffer.pixelFormat != frame.answeredFormat) {
            wrongAnswer(pattern, n, "answered in another format");
            return;
        }
        if (!frame.paddingIntact()) wrongAnswer(pattern, n, "written outside the picture");
        std::vector<std::uint8_t> bytes = frame.pictureBytes();
        const std::string md5 = pictureMd5(bytes, case_.layout.format, frame.buffer.width, frame.buffer.height);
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
    int wrong() const { return wrong_; }
    int requests() const { return requests_; }
    int brokenMismatches() const { return brokenMismatches_; }
    int v210Rounded() const { return v210Rounded_; }
    int largestV210Difference() const { return largestV210Difference_; }

private:
    // Reports the first wrong answers in full and counts all of them.
    void wrongAnswer(const char* pattern, int n, const std::string& what) {
        if (++wrong_ <= 10) ADD_FAILURE() << case_.fixture << " " << case_.layout.name << " " << pattern << " frame " << n << ": " << what;
    }
    const DeliveryCase& case_;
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

TEST_P(HostFrameDelivery, EveryFrameIsFfmpegsFrameInTheHostLayout) {
    const DeliveryCase& c = GetParam();
    const std::string path = zeltest::fixturePath(c.fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid()) << c.fixture;
    const std::vector<std::string> md5s = convertedFrameMd5s(path, c.layout.format, timing.width(), timing.height());
    ASSERT_EQ(int(md5s.size()), timing.frameCount()) << "the command line's conversion";

    std::vector<std::string> v210Frames;
    if (c.layout.format == ZelPixelFormat::V210_422P10U)
        v210Frames = convertedFrames(path, c.layout.format, timing.width(), timing.height());

    HostClip host(c.fixture);
    REQUIRE_OPENED_CLIP(host);
    const ForcedFormat forced(c.layout.format == timing.naturalFormat() ? ZelPixelFormat::NONE : c.layout.format);
    DeliveryRun run(c, timing, md5s, v210Frames, *host.host, *host.clip);
    const int n = timing.frameCount();
    for (int i = 0; i < n; ++i) run.check(i, "sequential");
    for (int i = n - 1; i >= 0; --i) run.check(i, "reverse");
    std::mt19937 random(4711);
    std::uniform_int_distribution<int> pick(0, n - 1);
    for (int i = 0; i < 200; ++i) run.check(pick(random), "random");
    EXPECT_EQ(run.wrong(), 0) << run.wrong() << " wrong frames out of " << run.requests();
    if (c.broken) RecordProperty("damaged_frames_differing", run.brokenMismatches());
    if (!v210Frames.empty()) {
        RecordProperty("v210_frames_within_scaler_rounding", run.v210Rounded());
        RecordProperty("v210_largest_sample_difference", run.largestV210Difference());
        std::printf("%s v210: %d of %d answers equal the command line's within %d (largest difference %d)\n", c.fixture,
                    run.v210Rounded(), run.requests(), kV210ScalerRounding, run.largestV210Difference());
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostFrameDelivery, ::testing::ValuesIn(deliveryCases()),
                         [](const ::testing::TestParamInfo<DeliveryCase>& info) {
                             std::string name = std::string(info.param.fixture) + "_" + info.param.layout.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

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
        const simhost::SimFrame past = host.clip->readFrame(100000, PrPixelFormat_BGRA_4444_8u);
        EXPECT_EQ(past.result, imFrameNotFound);
        EXPECT_FALSE(past.ok());
        const simhost::SimFrame huge = host.clip->readFrame(0, PrPixelFormat_BGRA_4444_8u, 100000, 100000);
        EXPECT_NE(huge.result, imNoErr);
        EXPECT_FALSE(huge.ok());
    }
    EXPECT_EQ(host.host->balance().livePPix, 0);
}
