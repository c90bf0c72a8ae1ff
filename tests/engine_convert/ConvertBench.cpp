// Conversion time per frame at 1080p and 2160p from yuv420p, beside the ffmpeg command line's own
// scale filter on the same frames (its time less the time of the same run without conversion).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "ConvertTestSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "support/TestSupport.h"

using namespace convtest;

namespace {

// Times the whole child process, start-up and file reading included, which is why the caller
// subtracts a baseline run. A failed run fails the test but still returns its time.
double wallMs(const std::vector<std::string>& args) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(runFfmpeg(args));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(ConvertBench, Yuv420pToHostFormatsBesideCommandLine) {
    zeltest::TempDir folder;
    struct Target {
        ZelPixelFormat format;
        const char* name;
        std::vector<std::string> cliTail;
    };
    for (const auto& [width, height, frames] : {std::tuple{1920, 1080, 30}, std::tuple{3840, 2160, 12}}) {
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        const std::string raw = testPicture(folder.path(), AV_PIX_FMT_YUV420P, width, height);
        ASSERT_FALSE(raw.empty());
        // Must spell the name as testPicture does, for example src_1920x1080_yuv420p.raw, since
        // that function returns the bytes and not the path.
        const std::string rawPath = (folder.path() / ("src_" + size + "_yuv420p.raw")).string();
        FramePtr frame = frameFromRaw(raw, AV_PIX_FMT_YUV420P, width, height);
        frame->color_range = AVCOL_RANGE_MPEG;
        frame->colorspace = AVCOL_SPC_BT709;
        // The raw file holds one picture. -stream_loop counts the extra passes, so 30 frames need
        // 29. Size and pixel format are given because raw video carries neither.
        const std::vector<std::string> input = {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                                "-stream_loop", std::to_string(frames - 1), "-i", rawPath};
        const auto cli = [&](const std::string& filter, const std::string& codec) {
            std::vector<std::string> args = input;
            args.insert(args.end(), {"-vf", filter, "-c:v", codec, "-f", "null", "-"});
            return wallMs(args);
        };
        // The null filter with the rawvideo encoder costs the start-up, the reading and the
        // passing on of the frames, but no conversion. The v210 encoder's packing is not part of
        // it, so it stays in the v210 figure, as it does in the engine's, whose output is packed
        // v210 too.
        const double baseline = cli("null", "rawvideo");
        const Target targets[] = {
            {ZelPixelFormat::BGRA_32, "bgra32", {"scale=flags=bilinear:in_range=tv:out_range=pc,format=bgra", "rawvideo"}},
            {ZelPixelFormat::V210_422P10U, "v210", {"scale=flags=bilinear:in_range=tv:out_range=tv,format=yuv422p10le", "v210"}},
            {ZelPixelFormat::YUV420P10U, "yuv420p10u", {"scale=flags=bilinear:in_range=tv:out_range=tv,format=p010le", "rawvideo"}},
        };
        for (const Target& target : targets) {
            ConvertTarget object;
            OutputBuffer output(target.format, width, height, target.format == ZelPixelFormat::BGRA_32);
            const int fullRange = target.format == ZelPixelFormat::BGRA_32 ? 1 : 0;
            NrResult result = convertFrameWithState(object.context(), object.video().conversion,
                                                    output.request(fullRange), frame.get(),
                                                    nullptr);  // builds the scaler
            ASSERT_EQ(result.code, 0) << result.details;
            const auto start = std::chrono::steady_clock::now();
            // The same frame goes into the same buffer each time, so the scaler built by the
            // untimed call above fits every pass and its set-up stays out of the average.
            for (int i = 0; i < frames; ++i)
                result = convertFrameWithState(object.context(), object.video().conversion, output.request(fullRange),
                                               frame.get(), nullptr);
            const double engineMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / frames;
            // The start-up cost cancels out before the division: a run of 700 ms over a baseline
            // of 400 ms with 30 frames gives 10 ms per frame.
            const double cliMs = (cli(target.cliTail[0], target.cliTail[1]) - baseline) / frames;
            std::printf("[BENCH] %s yuv420p->%s engine %.2f ms/frame (path %s), ffmpeg scale filter %.2f ms/frame\n",
                        size.c_str(), target.name, engineMs, object.video().request.convertPath.c_str(), cliMs);
            // The figure goes into the test report under a key such as 1920x1080_bgra32_engine_ms.
            // No time limit is checked; the test fails only when a conversion or an ffmpeg run
            // does.
            RecordProperty(size + "_" + target.name + "_engine_ms", std::to_string(engineMs));
        }
    }
}
