// The Direct3D 11 conversion paths on the software device: every road that converts, compared with
// the engine's CPU conversion of the same picture, and every road that declines, with its reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "D3D11TestSupport.h"
#include "engine/convert/ConversionDispatcher.h"
#include "engine/convert/CpuPixelConversion.h"
#include "engine/convert/D3D11ConversionPaths.h"
#include "foundation/NrResult.h"
#include "gpu/D3D11ConverterPool.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace d3d11test;

namespace {

// Small pictures take the GPU roads here; the size threshold has its own tests.
const bool smallFramesConvert = [] { return setenv("ZELKOR_GPU_CONVERT_MIN_PIXELS", "0", 0) == 0; }();

struct Route {
    const char* name;
    AVPixelFormat source;
    int width, height;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    const char* path;
    bool exact;  // same-size copies match the CPU conversion exactly
};

// Picture heights that are not multiples of 16 sit in padded textures.
const Route kRoutes[] = {
    {"direct_nv12", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, "d3d11_direct_yuv420p_nv12", true},
    {"half_nv12", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, "d3d11_compute_half_yuv420p_nv12", false},
    {"quarter_nv12", AV_PIX_FMT_NV12, 640, 360, ZelPixelFormat::YUV420P, 160, 90, "d3d11_compute_quarter_yuv420p_nv12", false},
    {"direct_p010", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, "d3d11_direct_yuv420p10u_p010", true},
    {"half_p010", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 160, 90, "d3d11_compute_half_yuv420p10u_p010", false},
    {"quarter_p010", AV_PIX_FMT_P010LE, 640, 360, ZelPixelFormat::YUV420P10U, 160, 90, "d3d11_compute_quarter_yuv420p10u_p010", false},
};

void checkRoute(const zeltest::TempDir& folder, const Route& r) {
    TestDevice device;
    FramePtr software = testFrame(folder.path(), r.source, r.width, r.height);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    const std::string expected = cpuConversion(software.get(), r.output, r.outputWidth, r.outputHeight, 0);
    ASSERT_FALSE(expected.empty());

    std::int64_t createdAfterFirst = 0;
    for (int repeat = 0; repeat < 2; ++repeat) {
        std::string path, fallback;
        const std::string converted =
            convertThroughEngine(hardware.get(), r.output, r.outputWidth, r.outputHeight, 0, path, fallback);
        EXPECT_EQ(path, r.path);
        EXPECT_EQ(fallback, "");
        expectCloseToCpu(converted, expected, r.output, r.exact);
        // The second frame of the same size creates no device object.
        if (repeat == 0) createdAfterFirst = softwareD3D11Counters().createdObjects;
        else EXPECT_EQ(softwareD3D11Counters().createdObjects, createdAfterFirst);
    }
    EXPECT_EQ(device.lock().locks.load(), device.lock().unlocks.load());
    EXPECT_GE(device.lock().locks.load(), 2);
    EXPECT_EQ(softwareD3D11Counters().mapped, 0);
    EXPECT_EQ(softwareD3D11Counters().concurrentContextUse, 0);
}

}  // namespace

TEST(D3D11Routes, EachConvertsLikeTheCpuAndReusesItsObjects) {
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    for (const Route& r : kRoutes) {
        SCOPED_TRACE(r.name);
        checkRoute(folder, r);
    }
}

namespace {

struct ProcessorRoad {
    const char* name;
    AVPixelFormat source;
    int width, height;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    std::int32_t kind;
    const char* path;
    int maxDifference;
};

// Roads the dispatcher's plan never sends frames down (the plan keeps yuv420p off the video processor
// and bgra32 behind its switch), taken directly.
const ProcessorRoad kProcessorRoads[] = {
    {"bgra", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra, "d3d11_video_processor_bgra", 1},
    {"bgra_scaled", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     "d3d11_video_processor_bgra_scaled", 1},
    // A P010 picture takes neither the NV12 copy nor the NV12 shader.
    {"yuv420p_from_p010", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     "d3d11_video_processor_yuv420p", 2},
    // A factor of 1.5 has no shader.
    {"yuv420p_scaled", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     "d3d11_video_processor_yuv420p_scaled", 2},
};

void checkProcessorRoad(const zeltest::TempDir& folder, const ProcessorRoad& r) {
    TestDevice device;
    FramePtr software = testFrame(folder.path(), r.source, r.width, r.height);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    const int fullRange = r.kind == d3d11KindBgra ? 1 : 0;
    OutputBuffer output(r.output, r.outputWidth, r.outputHeight, r.kind == d3d11KindBgra);
    const D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(r.kind, fullRange), hardware.get(),
                                                       output.request(fullRange));
    EXPECT_TRUE(outcome.converted);
    EXPECT_STREQ(outcome.path, r.path);
    const std::string expected = cpuConversion(software.get(), r.output, r.outputWidth, r.outputHeight, fullRange);
    EXPECT_LE(maxByteDifference(output.packed(), expected), r.maxDifference);
    EXPECT_EQ(lastSoftwareD3D11Blt().input, DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709);
    EXPECT_EQ(device.lock().locks.load(), device.lock().unlocks.load());
}

}  // namespace

TEST(D3D11ProcessorRoads, EachConvertsLikeTheCpu) {
    zeltest::TempDir folder;
    for (const ProcessorRoad& r : kProcessorRoads) {
        SCOPED_TRACE(r.name);
        checkProcessorRoad(folder, r);
    }
}

// A 4K NV12 frame to a quarter-size yuv420p request: the thread groups and shader parameters the
// shader is written for, and the result against the CPU conversion.
TEST(D3D11Paths, QuarterOfA4kFrameDispatchesItsGroups) {
    zeltest::TempDir folder;
    TestDevice device;
    FramePtr software = testFrame(folder.path(), AV_PIX_FMT_NV12, 3840, 2160);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    std::string path, fallback;
    const std::string converted = convertThroughEngine(hardware.get(), ZelPixelFormat::YUV420P, 960, 540, 0, path, fallback);
    EXPECT_EQ(path, "d3d11_compute_quarter_yuv420p_nv12");
    const SoftwareD3D11Dispatch dispatch = lastSoftwareD3D11Dispatch();
    EXPECT_EQ(dispatch.groups[0], 15u);
    EXPECT_EQ(dispatch.groups[1], 34u);
    EXPECT_EQ(dispatch.groups[2], 1u);
    const std::array<std::uint32_t, 8> constants{3840, 2160, 960, 540, 518400, 648000, 4, 0};
    EXPECT_EQ(dispatch.constants, constants);
    expectCloseToCpu(converted, cpuConversion(software.get(), ZelPixelFormat::YUV420P, 960, 540, 0),
                     ZelPixelFormat::YUV420P, false);
}

// A D3D11 frame the GPU paths decline is moved to system memory and converted on the CPU.
TEST(D3D11Paths, DeclinedFrameIsConvertedOnTheCpu) {
    zeltest::TempDir folder;
    TestDevice device;
    FramePtr software = testFrame(folder.path(), AV_PIX_FMT_NV12, 320, 180);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    // A full-range request of a limited-range picture: the copy cannot change the range.
    std::string path, fallback;
    const std::string converted = convertThroughEngine(hardware.get(), ZelPixelFormat::YUV420P, 320, 180, 1, path, fallback);
    EXPECT_EQ(fallback, "d3d11_yuv_range_conversion_verify_blocked");
    EXPECT_EQ(path, "cpu_sws_scale_frame");
    EXPECT_EQ(converted, cpuConversion(software.get(), ZelPixelFormat::YUV420P, 320, 180, 1));
}
