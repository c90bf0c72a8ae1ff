// The frame read pipeline: a host buffer (padded strides, bottom-up packed layouts) filled through
// the split and the legacy pipeline holds the engine's one-step read of the same frame; invalid
// requests are refused before anything is decoded or written; a failed decode is not converted;
// a request never holds the decode and the conversion mutex at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "SessionTestSupport.h"
#include "importer/FrameReadPipeline.h"
#include "support/TestSupport.h"

using namespace sessiontest;

namespace {

bool hostStoresBottomUp(ZelPixelFormat format) {
    return format == ZelPixelFormat::BGRA_32 || format == ZelPixelFormat::ARGB_32 || format == ZelPixelFormat::BRGX_32 ||
           format == ZelPixelFormat::BGRA_64 || format == ZelPixelFormat::VUYA;
}

// A host frame buffer: row 0 of plane 0 padded by 64 bytes, laid out top-down in memory; the
// packed formats that the host keeps bottom-up are read back bottom-up.
struct HostBuffer {
    HostBuffer(ZelPixelFormat format, int width, int height)
        : buffer(format, width, height, hostStoresBottomUp(format), paddedRow(format, width)) {
        for (int i = 0; i < 4; ++i) {
            planes[i] = buffer.plane(i).empty() ? nullptr : buffer.plane(i).data();
            rowBytes[i] = buffer.rowBytes(i);
        }
    }
    static int paddedRow(ZelPixelFormat format, int width) {
        convtest::OutputBuffer plain(format, width, 2);
        return plain.rowBytes(0) + 64;
    }
    FramePlanesTarget target(ZelPixelFormat format, int width, int height) {
        FramePlanesTarget t;
        t.width = width;
        t.height = height;
        t.format = format;
        t.planes = planes;
        t.rowBytes = rowBytes;
        return t;
    }
    convtest::OutputBuffer buffer;
    std::uint8_t* planes[8] = {};
    std::int32_t rowBytes[8] = {};
};

struct ClipLocks {
    std::mutex decode;
    std::mutex conversion;
    ConversionSession* session = nullptr;
    ~ClipLocks() { destroyConversionSession(session); }
    DecodingObjectLocks view() { return DecodingObjectLocks{decode, conversion, &session}; }
};

struct PipelineCase {
    const char* fixture;
    OutputShape shape;
    std::vector<int> frames;
};

const PipelineCase kPipelineCases[] = {
    {"fr_h264_opengop.mp4", {ZelPixelFormat::BGRA_32, 640, 360}, {0, 49, 120, 50}},
    {"fr_h264_opengop.mp4", {ZelPixelFormat::YUV420P, 320, 180}, {3, 2}},
    {"h264_nob.mkv", {ZelPixelFormat::VUYA, 320, 240}, {0, 12}},
    {"h264_nob.mkv", {ZelPixelFormat::UYVY422, 160, 120}, {5}},
    {"h264_422p10.mkv", {ZelPixelFormat::V210_422P10U, 320, 240}, {3, 30}},
    {"hevc_main10.mkv", {ZelPixelFormat::YUV420P10U, 320, 240}, {26, 0}},
    {"hevc_main10.mkv", {ZelPixelFormat::BGRA_64, 160, 120}, {10}},
};

class PipelineRead : public ::testing::TestWithParam<PipelineCase> {};

}  // namespace

TEST_P(PipelineRead, HostBufferHoldsTheEngineReadOfTheFrame) {
    const PipelineCase& c = GetParam();
    FilePtr reference = openFixture(c.fixture);
    FilePtr file = openFixture(c.fixture);
    ASSERT_TRUE(reference && file);
    ClipLocks locks;
    for (int n : c.frames) {
        SCOPED_TRACE("frame " + std::to_string(n));
        NrResult expectedResult;
        const std::string expected = readConverted(reference.get(), n, c.shape, &expectedResult);
        ASSERT_TRUE(expectedResult.ok()) << expectedResult.details;

        HostBuffer host(c.shape.format, c.shape.width, c.shape.height);
        NrResult result;
        readFrameIntoPlanes(result, file.get(), NrOpenOptions{}, 2, n,
                            host.target(c.shape.format, c.shape.width, c.shape.height), frameReadAccurate,
                            0, locks.view());
        ASSERT_TRUE(result.ok()) << result.details;
        EXPECT_EQ(convtest::firstDifference(host.buffer.packed(), expected), -1);
    }
    EXPECT_NE(locks.session, nullptr) << "the split pipeline converts on the clip's session";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PipelineRead, ::testing::ValuesIn(kPipelineCases),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) {
                             std::string name = std::string(info.param.fixture) + "_" +
                                                pixelFormatName(info.param.shape.format);
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(PipelineRequest, BuildsRangeAndOverrideFromTheColourRangeOption) {
    struct Case {
        ZelPixelFormat format;
        int fallback;
        std::optional<std::int32_t> option;
        int fullRange;
        int overrideValue;
    };
    const Case cases[] = {
        {ZelPixelFormat::BGRA_32, 0, std::nullopt, 1, 0},
        {ZelPixelFormat::BGRA_32, 0, nrColorRangeLimited, 0, 1},
        {ZelPixelFormat::YUV420P, 1, std::nullopt, 1, 0},
        {ZelPixelFormat::YUV420P, 0, nrColorRangeFull, 1, 2},
        {ZelPixelFormat::V210_422P10U, 1, nrColorRangeLimitedDefault, 0, 0},
        {ZelPixelFormat::VUYA, 0, nrColorRangeFullDefault, 1, 0},
    };
    for (const Case& c : cases) {
        NrOpenOptions options;
        options.color_range = c.option;
        const FrameRequest request = buildFrameRequest(1920, 1080, c.format, c.fallback, options, frameReadFast);
        SCOPED_TRACE(pixelFormatName(c.format));
        EXPECT_EQ(request.width, 1920);
        EXPECT_EQ(request.height, 1080);
        EXPECT_EQ(request.format, static_cast<int>(c.format));
        EXPECT_EQ(request.strategy, frameReadFast);
        EXPECT_EQ(request.fullRange, c.fullRange);
        EXPECT_EQ(request.colourRangeOverride, c.overrideValue);
        EXPECT_EQ(request.colourMatrix, 2);
        EXPECT_EQ(request.planes[0], nullptr);
    }
}

// Invalid requests answer code 1 with empty texts and neither decode nor touch the buffer; a size
// FFmpeg cannot address is refused the same way instead of being converted.
TEST(PipelineRequest, InvalidRequestsAreRefusedUntouched) {
    FilePtr file = openFixture("h264_nob.mkv");
    ASSERT_TRUE(file);
    std::vector<std::uint8_t> memory(4096, 0xCD);
    struct Case {
        const char* name;
        int width, height;
        ZelPixelFormat format;
        int planeCount;  // planes given, each with a non-zero stride
        int zeroStridePlane;
    };
    const Case cases[] = {
        {"zero width", 0, 240, ZelPixelFormat::BGRA_32, 1, -1},
        {"negative height", 320, -2, ZelPixelFormat::BGRA_32, 1, -1},
        {"format none", 320, 240, ZelPixelFormat::NONE, 1, -1},
        {"yuv420p without its third plane", 320, 240, ZelPixelFormat::YUV420P, 2, -1},
        {"p010 without its chroma plane", 320, 240, ZelPixelFormat::YUV420P10U, 1, -1},
        {"zero stride", 320, 240, ZelPixelFormat::UYVY422, 1, 0},
        {"no planes", 320, 240, ZelPixelFormat::BGRA_32, 0, -1},
        {"beyond FFmpeg's size limit", 100000, 100000, ZelPixelFormat::BGRA_32, 1, -1},
        {"width beyond the limit", 1 << 30, 2, ZelPixelFormat::V210_422P10U, 1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t* planes[8] = {};
        std::int32_t rowBytes[8] = {};
        for (int i = 0; i < c.planeCount; ++i) {
            planes[i] = memory.data() + 1024 * i;
            rowBytes[i] = i == c.zeroStridePlane ? 0 : 16;
        }
        FramePlanesTarget target{c.width, c.height, c.format, 0, planes, rowBytes};
        EXPECT_FALSE(isValidFrameTarget(target));
        ClipLocks locks;
        NrResult result;
        readFrameIntoPlanes(result, file.get(), NrOpenOptions{}, 2, 0, target, frameReadAccurate, 0, locks.view());
        EXPECT_EQ(result.code, nrError);
        EXPECT_TRUE(result.message.empty() && result.details.empty());
        EXPECT_EQ(locks.session, nullptr);
    }
    EXPECT_EQ(std::count(memory.begin(), memory.end(), 0xCD), static_cast<long>(memory.size()));
    EXPECT_EQ(file->nr_video_stream.request.decodedFrameCount, 0);
}

// A decode that fails (a frame past the end) is answered without conversion: the clip's session
// is not created and the buffer keeps its bytes.
TEST(PipelineRequest, FailedDecodeIsNotConverted) {
    FilePtr file = openFixture("h264_nob.mkv");
    ASSERT_TRUE(file);
    ClipLocks locks;
    HostBuffer host(ZelPixelFormat::BGRA_32, 320, 240);
    const std::string before = host.buffer.packed();
    NrResult result;
    readFrameIntoPlanes(result, file.get(), NrOpenOptions{}, 2, 100000,
                        host.target(ZelPixelFormat::BGRA_32, 320, 240), frameReadAccurate, 0, locks.view());
    EXPECT_NE(result.code, nrOk);
    EXPECT_EQ(locks.session, nullptr);
    EXPECT_EQ(host.buffer.packed(), before);
}

// While another thread holds the conversion mutex, a read decodes and then waits for it; during
// that wait the decode mutex is free (the read never holds both).
TEST(PipelineLocks, DecodeMutexIsFreeWhileWaitingToConvert) {
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(file);
    ClipLocks locks;
    HostBuffer host(ZelPixelFormat::BGRA_32, 640, 360);
    std::unique_lock<std::mutex> conversionHeld(locks.conversion);
    std::atomic<bool> done{false};
    NrResult result;
    std::thread reader([&] {
        readFrameIntoPlanes(result, file.get(), NrOpenOptions{}, 2, 30, host.target(ZelPixelFormat::BGRA_32, 640, 360),
                            frameReadAccurate, 0, locks.view());
        done = true;
    });
    // Wait until the frame is decoded (the decode count rises) while the decode mutex is free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool decodedAndFree = false;
    while (!decodedAndFree && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!locks.decode.try_lock()) continue;
        decodedAndFree = file->nr_video_stream.request.decodedFrameCount > 0;
        locks.decode.unlock();
    }
    EXPECT_TRUE(decodedAndFree) << "the decode mutex is released before the conversion";
    EXPECT_FALSE(done.load()) << "the conversion waits for the conversion mutex";
    conversionHeld.unlock();
    reader.join();
    EXPECT_TRUE(result.ok()) << result.details;
}

// With ZELKOR_SYNC_FRAME_PIPELINE off the read decodes and converts in one engine call under the
// decode mutex: the conversion mutex and the session slot are never touched.
TEST(LegacyPipeline, ReadsUnderTheDecodeMutexOnly) {
    ZELTEST_REQUIRE_OWN_PROCESS();
    ASSERT_FALSE(syncFramePipelineEnabled());
    FilePtr reference = openFixture("fr_h264_opengop.mp4");
    FilePtr file = openFixture("fr_h264_opengop.mp4");
    ASSERT_TRUE(reference && file);
    ClipLocks locks;
    std::lock_guard<std::mutex> conversionHeld(locks.conversion);
    for (int n : {40, 7}) {
        const OutputShape shape{ZelPixelFormat::BGRA_32, 640, 360};
        NrResult expectedResult;
        const std::string expected = readConverted(reference.get(), n, shape, &expectedResult);
        ASSERT_TRUE(expectedResult.ok());
        HostBuffer host(shape.format, shape.width, shape.height);
        NrResult result;
        readFrameIntoPlanes(result, file.get(), NrOpenOptions{}, 2, n, host.target(shape.format, 640, 360),
                            frameReadAccurate, 0, locks.view());
        ASSERT_TRUE(result.ok()) << result.details;
        EXPECT_EQ(convtest::firstDifference(host.buffer.packed(), expected), -1);
    }
    EXPECT_EQ(locks.session, nullptr);
}
