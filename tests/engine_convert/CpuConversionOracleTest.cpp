// The CPU conversion against the ffmpeg command line's own scale filter, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ConvertTestSupport.h"
#include "support/TestSupport.h"
#include "engine/convert/CpuPixelConversion.h"

using namespace convtest;

namespace {

// Makes a picture with ffmpeg, converts it once with the engine and once with ffmpeg's scale
// filter, and demands identical bytes. Each table row drives one run of the parameterised test:
// the fixture supplies the raw source, ffmpeg reads the same bytes from disk, and the row's range
// and matrix go to ffmpeg as filter options and to the engine as frame tags. The fixture's folder
// and picture cache are shared by the whole suite. The source must be fetched before its path is
// used, because fetching it is what writes the file.
struct OracleCase {
    const char* name;
    AVPixelFormat source;
    int sourceWidth, sourceHeight;
    ZelPixelFormat output;
    const char* cliFormat;
    int width, height;
    bool sourceFull, outputFull;
    AVColorSpace matrix;
    bool bottomUp;
};

// Rows pair same-size and scaled outputs with both ranges. The RGB outputs all ask for full range,
// while the YUV ones ask for either. Some scales differ by axis: p010_scaled_full_to_limited goes
// from 320x240 to 160x90, a factor of 2 across but about 2.67 down, so swapped axes would show.
const OracleCase kCases[] = {
    {"bgra_same_709_limited", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::BGRA_32, "bgra", 320, 240, false, true, AVCOL_SPC_BT709, true},
    {"bgra_scaled_601_full", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::BGRA_32, "bgra", 160, 120, true, true, AVCOL_SPC_BT470BG, true},
    {"bgra_upscaled_601", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::BGRA_32, "bgra", 426, 318, false, true, AVCOL_SPC_SMPTE170M, false},
    {"argb_scaled_709", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::ARGB_32, "argb", 200, 150, false, true, AVCOL_SPC_BT709, true},
    {"bgra64_same_601", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::BGRA_64, "bgra64le", 320, 240, false, true, AVCOL_SPC_BT470BG, true},
    {"bgra64_scaled_709_full", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::BGRA_64, "bgra64le", 240, 180, true, true, AVCOL_SPC_BT709, true},
    {"yuv420p_scaled_limited_to_full", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::YUV420P, "yuv420p", 160, 120, false, true, AVCOL_SPC_BT709, false},
    {"yuv420p_same_limited", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::YUV420P, "yuv420p", 320, 240, false, false, AVCOL_SPC_BT470BG, false},
    {"yuv420p_from_full_to_limited", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::YUV420P, "yuv420p", 320, 240, true, false, AVCOL_SPC_BT709, false},
    {"p010_same_limited", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::YUV420P10U, "p010le", 320, 240, false, false, AVCOL_SPC_BT709, false},
    {"p010_scaled_full_to_limited", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::YUV420P10U, "p010le", 160, 90, true, false, AVCOL_SPC_BT470BG, false},
    {"p210_scaled_limited", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::P210_422P10U, "p210le", 256, 144, false, false, AVCOL_SPC_BT709, false},
    {"p210_same_limited_to_full", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::P210_422P10U, "p210le", 320, 240, false, true, AVCOL_SPC_BT470BG, false},
    {"yuv422p10_same_limited_to_full", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::YUV422P10U, "yuv422p10le", 320, 240, false, true, AVCOL_SPC_BT709, false},
    {"yuv422p10_scaled_full", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::YUV422P10U, "yuv422p10le", 160, 120, true, true, AVCOL_SPC_BT470BG, false},
    {"uyvy_scaled_limited", AV_PIX_FMT_YUV420P, 320, 240, ZelPixelFormat::UYVY422, "uyvy422", 180, 100, false, false, AVCOL_SPC_BT709, false},
    {"uyvy_same_full_to_limited", AV_PIX_FMT_YUV422P10LE, 320, 240, ZelPixelFormat::UYVY422, "uyvy422", 320, 240, true, false, AVCOL_SPC_BT470BG, false},
    {"bgra_from_nv12_scaled_709", AV_PIX_FMT_NV12, 320, 240, ZelPixelFormat::BGRA_32, "bgra", 160, 120, false, true, AVCOL_SPC_BT709, true},
};

class CpuConversionOracle : public ::testing::TestWithParam<OracleCase> {
protected:
    // Held by pointer so that the folder is made and removed with the suite, not at static
    // initialisation and program exit.
    static void SetUpTestSuite() { folder_ = new zeltest::TempDir; }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
        sources_.clear();
    }
    // Makes each picture on first use and keeps it under a key such as "yuv420p320x240", so rows
    // with the same source share one ffmpeg run. The returned reference stays valid while other
    // entries are added, since map nodes do not move, and ends when the suite's teardown clears
    // the map. An empty result is kept too, so later rows with that source stop at the same
    // assertion.
    static const std::string& source(AVPixelFormat format, int width, int height) {
        const std::string key = std::string(av_get_pix_fmt_name(format)) + std::to_string(width) + "x" + std::to_string(height);
        auto found = sources_.find(key);
        if (found == sources_.end()) found = sources_.emplace(key, testPicture(folder_->path(), format, width, height)).first;
        return found->second;
    }
    // Must spell the name under which testPicture stores its file, for example
    // src_320x240_yuv420p.raw; ffmpeg reads its input from there.
    static std::filesystem::path rawPath(const AVPixelFormat format, int width, int height) {
        return folder_->path() /
               ("src_" + std::to_string(width) + "x" + std::to_string(height) + "_" + av_get_pix_fmt_name(format) + ".raw");
    }
    static zeltest::TempDir* folder_;
    static std::map<std::string, std::string> sources_;
};

zeltest::TempDir* CpuConversionOracle::folder_ = nullptr;
std::map<std::string, std::string> CpuConversionOracle::sources_;

// Brings ffmpeg's 16-bit samples to the engine's BGRA_64 scale by dropping the lowest bit, so
// 65535 becomes 32767. The samples are little-endian and are read in host order, which ties this
// to a little-endian host. A lone last byte would stay as it is.
std::string halveSamples(std::string bytes) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint16_t v;
        std::memcpy(&v, bytes.data() + i, 2);
        v = static_cast<std::uint16_t>(v >> 1);
        std::memcpy(bytes.data() + i, &v, 2);
    }
    return bytes;
}

// Both BT470BG and SMPTE170M fall to bt601, whose conversion coefficients they share.
const char* matrixName(AVColorSpace matrix) { return matrix == AVCOL_SPC_BT709 ? "bt709" : "bt601"; }

}  // namespace

TEST_P(CpuConversionOracle, MatchesCommandLineScaleFilter) {
    const OracleCase& c = GetParam();
    const std::string& raw = source(c.source, c.sourceWidth, c.sourceHeight);
    ASSERT_FALSE(raw.empty()) << "ffmpeg could not make the source picture";
    const std::filesystem::path expectedPath = folder_->path() / (std::string(c.name) + ".raw");
    // For bgra_scaled_601_full this gives
    // scale=160:120:flags=bilinear:in_range=pc:out_range=pc:in_color_matrix=bt601,format=bgra.
    // Range and matrix are spelled out because raw video carries neither.
    const std::string filter = "scale=" + std::to_string(c.width) + ":" + std::to_string(c.height) +
                               ":flags=bilinear:in_range=" + (c.sourceFull ? "pc" : "tv") +
                               ":out_range=" + (c.outputFull ? "pc" : "tv") + ":in_color_matrix=" + matrixName(c.matrix) +
                               ",format=" + c.cliFormat;
    std::string expected = ffmpegRawOutput(
        {"-f", "rawvideo", "-pix_fmt", av_get_pix_fmt_name(c.source), "-s",
         std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight), "-i",
         rawPath(c.source, c.sourceWidth, c.sourceHeight).string(), "-vf", filter, "-f", "rawvideo", expectedPath.string()},
        expectedPath);
    ASSERT_FALSE(expected.empty()) << filter;
    if (c.output == ZelPixelFormat::BGRA_64) expected = halveSamples(expected);

    FramePtr frame = frameFromRaw(raw, c.source, c.sourceWidth, c.sourceHeight);
    ASSERT_TRUE(frame);
    // The raw bytes hold no colour tags, so the frame gets the same range and matrix that the
    // filter was given as in_range and in_color_matrix.
    frame->color_range = c.sourceFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    frame->colorspace = c.matrix;
    ConvertTarget target;
    OutputBuffer output(c.output, c.width, c.height, c.bottomUp);
    NrResult result = convertFrameWithState(target.context(), target.video().conversion,
                                            output.request(c.outputFull ? 1 : 0), frame.get(), nullptr);
    ASSERT_EQ(result.code, 0) << result.details;
    EXPECT_EQ(target.video().request.convertPath, "cpu_sws_scale_frame");
    // Rows come back top-down whatever the buffer's direction, so bottom-up cases compare with
    // ffmpeg's output directly.
    const std::string actual = output.packed();
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_EQ(firstDifference(actual, expected), -1) << "largest difference " << maxByteDifference(actual, expected);
}

// The row name becomes the test name and also the name of ffmpeg's output file, so it must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, CpuConversionOracle, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OracleCase>& info) { return std::string(info.param.name); });
