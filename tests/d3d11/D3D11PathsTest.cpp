// The Direct3D 11 conversion paths on the software device: every road that converts, compared with
// the engine's CPU conversion of the same picture, and every road that declines, with its reason.
#include <gtest/gtest.h>

#include <cstdlib>

#include "D3D11TestSupport.h"
#include "engine/ConversionDispatcher.h"
#include "engine/CpuPixelConversion.h"
#include "engine/D3D11ConversionPaths.h"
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

class D3D11Routes : public ::testing::TestWithParam<Route> {};

// Converts a D3D11 frame through the engine's conversion entry, as a decoded frame would be.
std::string convertThroughEngine(const AVFrame* hardware, ZelPixelFormat format, int width, int height, int fullRange,
                                 std::string& path, std::string& fallback) {
    NrOpenOptions options;
    options.gpu_decode_mode = 1;  // maximum: the beta recommendation does not admit D3D11VA
    ConvertTarget target(options);
    OutputBuffer output(format, width, height);
    NrResult result;
    convertFrameWithState(result, target.file(), target.video().conversion, output.request(fullRange), hardware,
                          nullptr);
    path = target.video().convertPath;
    fallback = target.video().directConvertFallbackReason;
    return result.code == 0 ? output.packed() : std::string();
}

// Same-size copies match exactly; the downscales average blocks where the CPU's scaler filters
// bilinearly, so they differ at edges, little on average.
void expectCloseToCpu(const std::string& gpu, const std::string& cpu, ZelPixelFormat format, bool exact) {
    ASSERT_EQ(gpu.size(), cpu.size());
    if (exact) {
        EXPECT_EQ(firstDifference(gpu, cpu), -1);
        return;
    }
    const double mean = format == ZelPixelFormat::YUV420P10U ? meanSampleDifference10(gpu, cpu)
                                                             : meanByteDifference(gpu, cpu);
    EXPECT_LE(mean, format == ZelPixelFormat::YUV420P10U ? 10.0 : 2.5);
}

}  // namespace

TEST_P(D3D11Routes, ConvertsLikeTheCpuAndReusesItsObjects) {
    const Route& r = GetParam();
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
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

INSTANTIATE_TEST_SUITE_P(Paths, D3D11Routes, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

namespace {

// A plan whose colour check passed for a BT.709 limited-range picture.
D3D11ConversionPlan acceptedPlan(std::int32_t kind, int fullRange) {
    D3D11ConversionPlan plan;
    plan.supported = true;
    plan.kind = kind;
    plan.fallbackReason = "";
    plan.color.colorOk = true;
    plan.color.matrixKind = 2;
    plan.color.colorRange = 1;
    plan.color.primaries = AVCOL_PRI_BT709;
    plan.color.transfer = AVCOL_TRC_BT709;
    plan.color.chromaLocation = AVCHROMA_LOC_LEFT;
    plan.color.outputFullRange = fullRange;
    plan.color.rgbOutput = kind == d3d11KindBgra;
    plan.color.reason = "";
    return plan;
}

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

class D3D11ProcessorRoads : public ::testing::TestWithParam<ProcessorRoad> {};

}  // namespace

TEST_P(D3D11ProcessorRoads, ConvertsLikeTheCpu) {
    const ProcessorRoad& r = GetParam();
    zeltest::TempDir folder;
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

INSTANTIATE_TEST_SUITE_P(VideoProcessor, D3D11ProcessorRoads, ::testing::ValuesIn(kProcessorRoads),
                         [](const ::testing::TestParamInfo<ProcessorRoad>& info) { return std::string(info.param.name); });

namespace {

struct Refusal {
    const char* name;
    AVPixelFormat source;
    int width, height;
    ZelPixelFormat output;
    int outputWidth, outputHeight;
    std::int32_t kind;
    D3D11Call failing;  // D3D11Call::Count: nothing injected
    HRESULT result;
    int skip;            // calls of that kind that succeed first
    int slice;           // -1: the frame's own slice
    const char* path;
    bool recovers;       // the same frame converts once the failure is gone (a refused colour
                         // conversion stays cached for the slot's processor)
};

constexpr D3D11Call kNone = D3D11Call::Count;

const Refusal kRefusals[] = {
    {"color_api", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::QueryVideoContext1, E_NOINTERFACE, 0, -1, "d3d11_color_api_unavailable", true},
    {"enumerator1_missing", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::QueryVideoProcessorEnumerator1, E_NOINTERFACE, 0, -1, "d3d11_color_api_unavailable", true},
    {"processor", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CreateVideoProcessor, E_OUTOFMEMORY, 0, -1, "d3d11_video_processor_unavailable", true},
    {"processor_output_view", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::CreateVideoProcessorOutputView, E_FAIL, 0, -1, "d3d11_video_processor_unavailable", true},
    {"input_view", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CreateVideoProcessorInputView, E_FAIL, 0, -1, "cpu", true},
    {"colour_conversion", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra,
     D3D11Call::CheckVideoProcessorFormatConversion, E_FAIL, 0, -1, "cpu", false},
    {"blt", AV_PIX_FMT_NV12, 480, 270, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::VideoProcessorBlt, E_FAIL, 0, -1, "cpu", true},
    {"bgra_map", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::BGRA_32, 320, 180, d3d11KindBgra, D3D11Call::Map, E_FAIL,
     0, -1, "cpu", true},
    {"nv12_slice", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p, kNone, S_OK, 0, 2,
     "d3d11_invalid_nv12_subresource", false},
    {"nv12_scale_slice", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p, kNone, S_OK, 0,
     7, "d3d11_invalid_nv12_scale_subresource", false},
    {"p010_slice", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u, kNone, S_OK,
     0, 2, "d3d11_invalid_p010_subresource", false},
    {"p010_request_on_nv12", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     kNone, S_OK, 0, -1, "d3d11_yuv420p10u_non_p010_input", false},
    {"nv12_staging", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p,
     D3D11Call::CreateTexture2D, E_OUTOFMEMORY, 0, -1, "d3d11_direct_nv12_staging_unavailable", true},
    {"nv12_copy", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 320, 180, d3d11KindYuv420p, D3D11Call::Map,
     E_FAIL, 0, -1, "d3d11_direct_nv12_copy_error", true},
    {"p010_staging", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     D3D11Call::CreateTexture2D, E_OUTOFMEMORY, 0, -1, "d3d11_direct_p010_staging_unavailable", true},
    {"p010_copy", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 320, 180, d3d11KindYuv420p10u,
     D3D11Call::Map, E_FAIL, 0, -1, "d3d11_direct_p010_copy_error", true},
    // 316 / 158 is an exact 2, but the shader writes whole words: the width must be a multiple of 8.
    {"nv12_shader_width", AV_PIX_FMT_NV12, 316, 180, ZelPixelFormat::YUV420P, 158, 90, d3d11KindYuv420p, kNone, S_OK,
     0, -1, "d3d11_compute_nv12_resources_unavailable", false},
    // The constant buffer is made first: the output buffer fails halfway through the set.
    {"nv12_shader_output_buffer", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p,
     D3D11Call::CreateBuffer, E_OUTOFMEMORY, 1, -1, "d3d11_compute_nv12_resources_unavailable", true},
    {"nv12_shader_device3", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p,
     D3D11Call::QueryDevice3, E_NOINTERFACE, 0, -1, "d3d11_compute_nv12_resources_unavailable", true},
    {"nv12_shader_map", AV_PIX_FMT_NV12, 320, 180, ZelPixelFormat::YUV420P, 160, 90, d3d11KindYuv420p, D3D11Call::Map,
     E_FAIL, 0, -1, "d3d11_compute_nv12_scale_error", true},
    {"p010_third", AV_PIX_FMT_P010LE, 480, 270, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u, kNone, S_OK,
     0, -1, "d3d11_compute_p010_resources_unavailable", false},
    {"p010_shader", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u,
     D3D11Call::CreateComputeShader, E_FAIL, 0, -1, "d3d11_compute_p010_resources_unavailable", true},
    {"p010_shader_map", AV_PIX_FMT_P010LE, 320, 180, ZelPixelFormat::YUV420P10U, 160, 90, d3d11KindYuv420p10u,
     D3D11Call::Map, E_FAIL, 0, -1, "d3d11_compute_p010_scale_error", true},
};

class D3D11Refusals : public ::testing::TestWithParam<Refusal> {
protected:
    void TearDown() override { clearD3D11Failures(); }
};

}  // namespace

TEST_P(D3D11Refusals, DeclinesWithItsReasonAndLeavesNothingHeld) {
    const Refusal& r = GetParam();
    ASSERT_TRUE(smallFramesConvert);
    zeltest::TempDir folder;
    TestDevice device;
    FramePtr software = testFrame(folder.path(), r.source, r.width, r.height);
    ASSERT_TRUE(software);
    BufferPtr frames;
    FramePtr hardware = uploadFrame(device, software.get(), frames);
    ASSERT_TRUE(hardware);
    if (r.slice >= 0) hardware->data[1] = reinterpret_cast<std::uint8_t*>(std::intptr_t(r.slice));
    if (r.failing != kNone) injectD3D11Failure(r.failing, r.result, r.skip);
    const int fullRange = r.kind == d3d11KindBgra ? 1 : 0;
    OutputBuffer output(r.output, r.outputWidth, r.outputHeight);
    D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(r.kind, fullRange), hardware.get(), output.request(fullRange));
    EXPECT_FALSE(outcome.converted);
    EXPECT_STREQ(outcome.path, r.path);
    EXPECT_EQ(device.lock().locks.load(), device.lock().unlocks.load());
    EXPECT_EQ(softwareD3D11Counters().mapped, 0);
    clearD3D11Failures();
    if (r.recovers) {
        outcome = convertD3D11Frame(acceptedPlan(r.kind, fullRange), hardware.get(), output.request(fullRange));
        EXPECT_TRUE(outcome.converted) << outcome.path;
        expectCloseToCpu(output.packed(),
                         cpuConversion(software.get(), r.output, r.outputWidth, r.outputHeight, fullRange), r.output,
                         false);
    }
}

INSTANTIATE_TEST_SUITE_P(Reasons, D3D11Refusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST(D3D11Paths, WithoutAFrameTheReasonIsTheGenericOne) {
    OutputBuffer output(ZelPixelFormat::YUV420P, 320, 180);
    const D3D11PathOutcome outcome = convertD3D11Frame(acceptedPlan(d3d11KindYuv420p, 0), nullptr, output.request(0));
    EXPECT_FALSE(outcome.converted);
    EXPECT_STREQ(outcome.path, "hardware_convert_error");
    EXPECT_STREQ(convertD3D11Frame(D3D11ConversionPlan{}, nullptr, output.request(0)).path, "cpu");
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
