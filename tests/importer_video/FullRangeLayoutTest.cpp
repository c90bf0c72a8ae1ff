// Full-range (JPEG-range) pictures as cameras and webcams write them, made at test time: through
// the simulated host every frame answered in the clip's own layout, and a sample of frames in each
// other layout, equals FFmpeg's decode converted to that layout by the command line at the
// layout's range. The 4:2:2 and 4:4:4 layouts hold video-range samples, so a full-range source is
// converted down; full-range 4:2:0 keeps the full-range planar layout and its samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>

#include "ConvertTestSupport.h"
#include "HostVideoSupport.h"
#include "LayoutOracle.h"
#include "importer/hostsdk/HostPixelFormats.h"
#include "support/TestSupport.h"

using namespace videotest;

namespace {

struct RangeCase {
    const char* name;
    const char* file;
    std::vector<std::string> encoder;   // ffmpeg output options of the source
    ZelPixelFormat natural;             // the layout the importer answers
    std::uint32_t answeredHostFormat;
    bool answeredFullRange;             // the range of the samples in that layout
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

std::vector<RangeCase> rangeCases() {
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-bf", "2",
                                           "-threads", "1"};
    const auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    return {
        {"mjpeg_yuvj422p_avi", "clip.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"},
         ZelPixelFormat::UYVY422, PrPixelFormat_UYVY_422_8u_709, false},
        {"mjpeg_yuvj422p_mov", "clip.mov", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p", "-q:v", "3"},
         ZelPixelFormat::UYVY422, PrPixelFormat_UYVY_422_8u_709, false},
        {"mjpeg_yuvj444p_avi", "clip.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj444p", "-q:v", "3"},
         ZelPixelFormat::VUYA, PrPixelFormat_VUYA_4444_8u_709, false},
        {"h264_yuvj422p_mp4", "clip.mp4", with(x264, {"-pix_fmt", "yuvj422p"}), ZelPixelFormat::UYVY422,
         PrPixelFormat_UYVY_422_8u_709, false},
        // 10-bit full-range 4:2:2 is answered in v210, whose direct packer must not copy it.
        {"h264_yuv422p10_full_mkv", "clip.mkv", with(x264, {"-pix_fmt", "yuv422p10le", "-color_range", "pc"}),
         ZelPixelFormat::V210_422P10U, PrPixelFormat_V210_422_10u_709, false},
        // Controls: limited-range 4:2:2 is copied as it is; full-range 4:2:0 keeps the full-range
        // planar layout and its full-range samples.
        {"h264_yuv422p_mp4", "clip.mp4", with(x264, {"-pix_fmt", "yuv422p"}), ZelPixelFormat::UYVY422,
         PrPixelFormat_UYVY_422_8u_709, false},
        {"h264_yuvj420p_mp4", "clip.mp4", with(x264, {"-pix_fmt", "yuvj420p"}), ZelPixelFormat::YUV420P,
         PrPixelFormat_YUV_420_MPEG2_FRAME_PICTURE_PLANAR_8u_709_FullRange, true},
    };
}

// The command line's frames of one layout, as MD5s and (for v210, to judge the scaler's rounding)
// the bytes.
struct Oracle {
    std::vector<std::string> md5s;
    std::vector<std::string> v210Frames;
};

Oracle oracleFor(const std::string& path, ZelPixelFormat format, int width, int height, bool fullRange) {
    Oracle oracle;
    convertWithFfmpeg(path, format, width, height, fullRange, [&](std::string&& bytes) {
        oracle.md5s.push_back(md5Hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        if (format == ZelPixelFormat::V210_422P10U) oracle.v210Frames.push_back(std::move(bytes));
    });
    return oracle;
}

// Whether a delivered picture is one of the expected frames of the oracle: the same bytes, or for
// v210 within the scaler's rounding.
bool matchesOracle(std::vector<std::uint8_t> bytes, ZelPixelFormat format, int width, int height,
                   const std::vector<int>& expected, const Oracle& oracle) {
    const std::string md5 = pictureMd5(bytes, format, width, height);
    for (int i : expected)
        if (i < int(oracle.md5s.size()) && oracle.md5s[i] == md5) return true;
    if (format != ZelPixelFormat::V210_422P10U) return false;
    clearV210Tail(bytes.data(), width, height);
    for (int i : expected) {
        if (i >= int(oracle.v210Frames.size()) || oracle.v210Frames[i].size() != bytes.size()) continue;
        const int difference = largestV210SampleDifference(
            bytes.data(), reinterpret_cast<const std::uint8_t*>(oracle.v210Frames[i].data()), bytes.size());
        if (difference >= 0 && difference <= kV210ScalerRounding) return true;
    }
    return false;
}

class FullRangeLayout : public ::testing::TestWithParam<RangeCase> {};

}  // namespace

TEST_P(FullRangeLayout, EveryFrameHasTheCommandLinesLevelsInTheLayoutAnswered) {
    const RangeCase& c = GetParam();
    zeltest::TempDir folder;
    const std::string path = (folder.path() / c.file).string();
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=1.2"};
    args.insert(args.end(), c.encoder.begin(), c.encoder.end());
    args.push_back(path);
    ASSERT_TRUE(convtest::runFfmpeg(args)) << c.name;

    const FrameTiming timing(path);
    ASSERT_TRUE(timing.valid()) << c.name;
    ASSERT_EQ(timing.naturalFormat(), c.natural) << c.name;
    const int width = timing.width(), height = timing.height();
    HostClip host(path);
    REQUIRE_OPENED_CLIP(host);

    // The clip's own layout, every frame, as a host asks that names BGRA first.
    const Oracle own = oracleFor(path, c.natural, width, height, c.answeredFullRange);
    ASSERT_EQ(int(own.md5s.size()), timing.frameCount());
    int wrong = 0, checked = 0;
    for (int n = 0; n < timing.frameCount(); ++n) {
        const simhost::SimFrame frame = host.clip->readFrame(n, PrPixelFormat_BGRA_4444_8u);
        host.host->clearFrameCache();
        ASSERT_TRUE(frame.ok()) << c.name << " frame " << n << " refused with " << frame.result;
        ASSERT_EQ(frame.answeredFormat, c.answeredHostFormat) << c.name;
        ++checked;
        if (!matchesOracle(frame.pictureBytes(), c.natural, width, height, timing.framesFor(n), own) && ++wrong <= 3)
            ADD_FAILURE() << c.name << " frame " << n << " is not the command line's frame";
    }
    EXPECT_EQ(wrong, 0) << c.name << ": " << wrong << " of " << checked << " frames wrong";

    // Every other layout, demanded by the in-process host, on every third frame: each at its own
    // range (the planar 4:2:0 layout asked for is the video-range one).
    for (const HostLayout& layout : hostLayouts()) {
        if (layout.format == c.natural || layout.format == ZelPixelFormat::YUV420P10U) continue;
        SCOPED_TRACE(layout.name);
        const Oracle other = oracleFor(path, layout.format, width, height, false);
        ASSERT_EQ(int(other.md5s.size()), timing.frameCount());
        int otherWrong = 0;
        for (int n = 0; n < timing.frameCount(); n += 3) {
            const ForcedFormat forced(layout.format);
            const simhost::SimFrame frame = host.clip->readFrame(n, layout.hostFormat);
            host.host->clearFrameCache();
            ASSERT_TRUE(frame.ok()) << c.name << " frame " << n;
            ASSERT_EQ(frame.answeredFormat, layout.hostFormat) << c.name;
            EXPECT_TRUE(frame.paddingIntact()) << c.name << " frame " << n;
            ++checked;
            if (!matchesOracle(frame.pictureBytes(), layout.format, width, height, timing.framesFor(n), other) &&
                ++otherWrong <= 3)
                ADD_FAILURE() << c.name << " frame " << n << " is not the command line's frame";
        }
        wrong += otherWrong;
    }
    RecordProperty("frames_checked", checked);
    std::printf("%s: %d of %d frames wrong\n", c.name, wrong, checked);
}

INSTANTIATE_TEST_SUITE_P(Sources, FullRangeLayout, ::testing::ValuesIn(rangeCases()),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });
