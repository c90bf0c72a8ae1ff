// The split pipeline (decode on the file, convert on a session) delivers the bytes of the one-step
// read for every output format, size and fixture, and the decoded frame is FFmpeg's own frame.
#include <gtest/gtest.h>

#include <map>
#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ReadOracle.h"
#include "SessionTestSupport.h"
#include "engine/timing/Timestamps.h"
#include "support/TestSupport.h"

using namespace sessiontest;

namespace {

// Each fixture runs as one test: every shape is tried with all frames before the next shape, so
// the same session has to follow changes of format and size between conversions.
struct SplitCase {
    const char* fixture;
    std::vector<OutputShape> shapes;  // converted in turn on one session
    // Read in this order, again for each shape. Each list ends with a step back, such as 37 to 5
    // or 120 to 2, so both files must also go backward.
    std::vector<int> frames;
};

// Sizes: full, halved, and odd-to-even scaled; formats across 8- and 10-bit, planar and packed.
const SplitCase kSplitCases[] = {
    {"h264_nob.mkv",
     {{ZelPixelFormat::BGRA_32, 320, 240}, {ZelPixelFormat::YUV420P, 160, 120}, {ZelPixelFormat::UYVY422, 320, 240},
      {ZelPixelFormat::ARGB_32, 200, 150}},
     {0, 12, 37, 5}},
    {"h264_422p10.mkv",
     {{ZelPixelFormat::V210_422P10U, 320, 240}, {ZelPixelFormat::YUV422P10U, 320, 240},
      {ZelPixelFormat::BGRA_64, 160, 120}, {ZelPixelFormat::P210_422P10U, 320, 240}},
     {3, 30, 1}},
    {"hevc_main10.mkv",
     {{ZelPixelFormat::YUV420P10U, 160, 120}, {ZelPixelFormat::VUYA, 160, 120}, {ZelPixelFormat::BRGX_32, 80, 60}},
     {0, 26, 49, 10}},
    {"fr_h264_opengop.mp4",
     {{ZelPixelFormat::BGRA_32, 640, 360}, {ZelPixelFormat::YUV420P, 320, 180}},
     {48, 49, 50, 120, 2}},
};

std::string shapeName(const OutputShape& shape) {
    return std::string(pixelFormatName(shape.format)) + " " + std::to_string(shape.width) + "x" +
           std::to_string(shape.height);
}

// Loads an oracle once per path and keeps it for the rest of the process. The path alone is the
// key, so pixFmt counts only in the first call for a path. Map elements do not move when others
// are added, so a returned reference stays valid.
const readtest::Oracle& oracleFor(const std::string& path, const std::string& pixFmt) {
    static std::map<std::string, readtest::Oracle> oracles;
    auto found = oracles.find(path);
    if (found == oracles.end()) found = oracles.emplace(path, readtest::loadOracle(path, pixFmt)).first;
    return found->second;
}

class SplitPipeline : public ::testing::TestWithParam<SplitCase> {};

}  // namespace

// Two separate handles on the same fixture keep the one-step read and the split read from sharing
// a position or decoder state. The decoded frame is checked before the conversion, which tells a
// decoding mismatch from a converting one.
TEST_P(SplitPipeline, SameBytesAsOneStepReadAndOracleFrames) {
    const SplitCase& split = GetParam();
    FilePtr oneStep = openFixture(split.fixture);
    FilePtr source = openFixture(split.fixture);
    ASSERT_TRUE(oneStep && source);
    // Declared after source, so it is destroyed before the file it was created from.
    SessionPtr session(createConversionSession(source.get()));
    ASSERT_TRUE(session);
    const std::string path = zeltest::fixturePath(split.fixture).string();
    const readtest::Oracle& oracle =
        oracleFor(path, av_get_pix_fmt_name(
                            static_cast<AVPixelFormat>(source->nr_video_stream.handles.codecContext->pix_fmt)));
    ASSERT_FALSE(oracle.frames.empty());

    // One object serves all reads, so readDecodedFrame has to cope with a frame and sidecar that
    // were filled before.
    DecodedFrame decoded;
    for (const OutputShape& shape : split.shapes) {
        for (int n : split.frames) {
            SCOPED_TRACE(shapeName(shape) + " frame " + std::to_string(n));
            NrResult oneStepResult;
            const std::string expected = readConverted(oneStep.get(), n, shape, &oneStepResult);
            ASSERT_TRUE(oneStepResult.ok()) << oneStepResult.details;

            readDecodedFrame(source.get(), n, shape, decoded);
            ASSERT_TRUE(decoded.result.ok()) << decoded.result.details;
            // Holds indices into oracle.frames; it must not be empty, because front() is used
            // below.
            const std::vector<int> want = readtest::framesPresenting(oracle, frameToTimestamp(source.get(), n));
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(readtest::frameMd5(decoded.frame.get()), oracle.frames[want.front()].md5);

            NrResult converted;
            const std::string got = convertOnSession(session.get(), decoded, shape, &converted);
            ASSERT_TRUE(converted.ok()) << converted.details;
            // Failed reads give empty strings, which would compare equal; the ok() checks above
            // rule that out. Here -1 means that no byte differs.
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(convtest::firstDifference(got, expected), -1);
            EXPECT_EQ(decoded.telemetry.convert_path, oneStep->nr_video_stream.request.convertPath);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SplitPipeline, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // h264_nob.mkv becomes h264_nob_mkv.
                             std::string name = info.param.fixture;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
