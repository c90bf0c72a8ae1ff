// Frames smaller than the stream (half, quarter and the sizes the importer prefers) through the
// simulated host equal the command line's bilinear scale filter of FFmpeg's decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "support/TestSupport.h"

using namespace videotest;

namespace {

struct SizeCase {
    const char* fixture;
    HostLayout layout;
};

// The first fixture is not read as P010, so the six layouts give eleven cases.
std::vector<SizeCase> sizeCases() {
    std::vector<SizeCase> cases;
    for (const HostLayout& layout : hostLayouts()) {
        if (layout.format != ZelPixelFormat::YUV420P10U) cases.push_back({"fr_h264_opengop.mp4", layout});
        cases.push_back({"hevc_main10.mkv", layout});
    }
    return cases;
}

class ReducedSize : public ::testing::TestWithParam<SizeCase> {};

}  // namespace

// Reads 25 frames at each size and accepts one if it matches any reference frame that may present
// it, by MD5 or, for v210, within the rounding limit.
TEST_P(ReducedSize, MatchesTheScaleFilter) {
    const SizeCase& c = GetParam();
    const std::string path = zeltest::fixturePath(c.fixture).string();
    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid());
    HostClip host(c.fixture);
    REQUIRE_OPENED_CLIP(host);

    std::vector<std::pair<int32_t, int32_t>> sizes = {{timing.width() / 2, timing.height() / 2},
                                                      {timing.width() / 4, timing.height() / 4}};
    // Remembers that indexes 0 and 1 are half and quarter size; preferred sizes are appended after
    // them, which the padding check relies on.
    const std::size_t halfAndQuarter = sizes.size();
    const bool smallChromaRows = c.layout.format == ZelPixelFormat::YUV420P;
    std::vector<std::pair<int32_t, int32_t>> preferred;
    host.clip->preferredFrameSizes(preferred);
    for (const auto& size : preferred)
        if (size.first > 0 && size.second > 0 && std::find(sizes.begin(), sizes.end(), size) == sizes.end())
            sizes.push_back(size);

    // The natural format needs no forcing; NONE makes this object do nothing.
    const ForcedFormat forced(c.layout.format == timing.naturalFormat() ? ZelPixelFormat::NONE : c.layout.format);
    // The fixed seed makes a failing run repeatable. The generator lives outside the size loop, so
    // later sizes continue the sequence instead of starting it again.
    std::mt19937 random(17);
    std::uniform_int_distribution<int> pick(0, timing.frameCount() - 1);
    for (std::size_t s = 0; s < sizes.size(); ++s) {
        const auto [width, height] = sizes[s];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const std::vector<std::string> md5s = convertedFrameMd5s(path, c.layout.format, width, height);
        // framesFor returns indexes into this list, so a differing count would make the lookups
        // below wrong or out of range.
        ASSERT_EQ(int(md5s.size()), timing.frameCount());
        const bool v210 = c.layout.format == ZelPixelFormat::V210_422P10U;
        const std::vector<std::string> frames = v210 ? convertedFrames(path, c.layout.format, width, height)
                                                     : std::vector<std::string>();
        int wrong = 0;
        for (int i = 0; i < 25; ++i) {
            const int n = i == 0 ? 0 : pick(random);
            const simhost::SimFrame frame = host.clip->readFrame(n, c.layout.hostFormat, width, height);
            // Emptying the cache here means a frame picked twice is decoded and scaled again
            // rather than answered from the cache.
            host.host->clearFrameCache();
            ASSERT_TRUE(frame.ok()) << "frame " << n << ": " << frame.result;
            ASSERT_EQ(frame.buffer.width, width);
            ASSERT_EQ(frame.buffer.height, height);
            // At the smallest sizes libswscale stores whole vector widths into the row's padding; the
            // engine sends rows whose stride cannot take that through an intermediate image, so
            // only the padding of the larger sizes is required to stay untouched.
            if (s == 0 || (s < halfAndQuarter && !smallChromaRows)) EXPECT_TRUE(frame.paddingIntact());
            // Empty when no reference frame presents n; both searches then fail and the frame
            // counts as wrong.
            const std::vector<int> expected = timing.framesFor(n);
            std::vector<std::uint8_t> bytes = frame.pictureBytes();
            const std::string md5 = pictureMd5(bytes, c.layout.format, width, height);
            if (std::any_of(expected.begin(), expected.end(), [&](int k) { return md5s[k] == md5; })) continue;
            // v210 from 4:2:0: the engine's threaded scaler may round a few samples differently.
            if (v210) clearV210Tail(bytes.data(), width, height);
            // The size test comes first because the comparison reads bytes.size() bytes from both.
            // A sample of 512 against 516 still passes, 517 does not.
            const bool rounded = v210 && std::any_of(expected.begin(), expected.end(), [&](int k) {
                return frames[k].size() == bytes.size() &&
                       largestV210SampleDifference(bytes.data(), reinterpret_cast<const std::uint8_t*>(frames[k].data()),
                                                   bytes.size()) <= kV210ScalerRounding;
            });
            if (!rounded) ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "frames that differ from the scale filter's";
    }
    host.host->clearFrameCache();
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReducedSize, ::testing::ValuesIn(sizeCases()),
                         [](const ::testing::TestParamInfo<SizeCase>& info) {
                             // Test names may hold only letters, digits and underscores:
                             // hevc_main10.mkv with v210 becomes hevc_main10_mkv_v210.
                             std::string name = std::string(info.param.fixture) + "_" + info.param.layout.name;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
