// The GPU conversion dispatcher: why it declines each kind of frame, and the Vulkan path on the
// real Vulkan device (Mesa's software driver) against the ffmpeg command line's own graph.
#include <gtest/gtest.h>

#include <dlfcn.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "ConvertTestSupport.h"
#include "engine/convert/ConversionDispatcher.h"
#include "engine/convert/CpuPixelConversion.h"
#include "foundation/NrResult.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

using namespace convtest;

// Checks which hardware frames the dispatcher declines and what a conversion yields when it
// accepts or declines a real one. The reject table calls the dispatcher directly with frames that
// have a format and a size but no pixels, and compares the reason it reports. The Vulkan fixture
// uploads a software picture and goes through the full conversion call, which either runs a filter
// graph on the device or transfers the frame and converts on the CPU. Results are read from the
// output buffer and from the request and hardware records of the decoding object.
ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

namespace {

// One request and the reason expected for declining it. The output height is fixed at 32 like the
// frame's, so a width other than 64 is what makes a request scaled.
struct RejectCase {
    const char* name;
    AVPixelFormat frameFormat;  // AV_PIX_FMT_NONE: no frame at all
    ZelPixelFormat output;
    int width;  // the frame is 64x32
    int colourMatrix;
    int gpuDecodeMode;
    bool bottomUp;
    bool dropPlane0;
    const char* path;
};

// Rows that break two rules show which is judged first. The scaled VAAPI frame reports scaling,
// not its unknown backend, so size comes before backend. Neither CUDA frame has a frames context,
// yet the v210 one reports its output, so the output format comes before the software format.
const RejectCase kRejects[] = {
    {"no_frame", AV_PIX_FMT_NONE, ZelPixelFormat::BGRA_32, 64, 2, 1, false, false, "direct_convert_invalid_request"},
    {"explicit_matrix", AV_PIX_FMT_VULKAN, ZelPixelFormat::BGRA_32, 64, 5, 1, false, false, "explicit_output_matrix_cpu_fallback"},
    {"recommended_mode", AV_PIX_FMT_VULKAN, ZelPixelFormat::BGRA_32, 64, 2, 0, false, false, "beta_policy_output_not_recommended"},
    {"vulkan_scaled", AV_PIX_FMT_VULKAN, ZelPixelFormat::BGRA_32, 32, 2, 1, false, false, "direct_convert_scaled_disabled"},
    {"vulkan_v210", AV_PIX_FMT_VULKAN, ZelPixelFormat::V210_422P10U, 64, 2, 1, false, false, "vulkan_unsupported_output"},
    {"vulkan_missing_plane", AV_PIX_FMT_VULKAN, ZelPixelFormat::BGRA_32, 64, 1, 1, true, true, "vulkan_missing_output_buffer"},
    {"vulkan_yuv_bottom_up", AV_PIX_FMT_VULKAN, ZelPixelFormat::YUV420P, 64, 2, 1, true, false, "vulkan_missing_output_buffer"},
    {"videotoolbox", AV_PIX_FMT_VIDEOTOOLBOX, ZelPixelFormat::BGRA_32, 64, 2, 1, false, false, "videotoolbox_unavailable"},
    {"cuda_without_frames", AV_PIX_FMT_CUDA, ZelPixelFormat::BGRA_32, 64, 2, 1, false, false, "cuda_unsupported_sw_format"},
    {"cuda_v210", AV_PIX_FMT_CUDA, ZelPixelFormat::V210_422P10U, 64, 2, 1, false, false, "cuda_unsupported_output"},
    {"other_backend", AV_PIX_FMT_VAAPI, ZelPixelFormat::BGRA_32, 64, 2, 1, false, false, "cpu_unknown_hw_sidecar"},
    {"other_backend_scaled", AV_PIX_FMT_VAAPI, ZelPixelFormat::BGRA_32, 32, 2, 1, false, false, "direct_convert_scaled_disabled"},
};

class DispatcherRejects : public ::testing::TestWithParam<RejectCase> {};

}  // namespace

TEST_P(DispatcherRejects, DeclinesWithItsReason) {
    const RejectCase& c = GetParam();
    NrOpenOptions options;
    options.gpu_decode_mode = c.gpuDecodeMode;
    ConvertTarget target(options);
    FramePtr frame(av_frame_alloc());
    // Only format and size are set and no buffers are attached, so the dispatcher has to reach its
    // decision without reading pixels.
    frame->format = c.frameFormat;
    frame->width = 64;
    frame->height = 32;
    OutputBuffer output(c.output, c.width, 32, c.bottomUp);
    FrameRequest request = output.request(1);
    request.colourMatrix = c.colourMatrix;
    // Cleared after the request is built, so the size and strides still describe a full buffer and
    // only the pointer is absent.
    if (c.dropPlane0) request.planes[0] = nullptr;
    // The result starts as an error and the flag below as 1, the opposite of what is expected, so
    // the checks pass only if the call writes both.
    NrResult result(nrError);
    std::uint8_t converted = 1;
    std::string path;
    result = tryConvertMatchingHardwareFrame(
        target.context(), &request, c.frameFormat == AV_PIX_FMT_NONE ? nullptr : frame.get(), &converted, &path);
    // Declining is not a failure: the call succeeds with the flag at 0, which leaves the caller
    // free to convert another way.
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(converted, 0);
    EXPECT_EQ(path, c.path);
    // A supported output whose buffers do not fit is still a supported capability.
    const bool buffersRefused = std::string(c.path).find("_missing_output_buffer") != std::string::npos;
    EXPECT_EQ(target.video().request.directConvertCapability, buffersRefused ? "supported" : "unsupported");
    EXPECT_EQ(target.video().request.directConvertFallbackReason, c.path);
}

INSTANTIATE_TEST_SUITE_P(Reasons, DispatcherRejects, ::testing::ValuesIn(kRejects),
                         [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// Runs in its own process with ZELKOR_GPU_CONVERT or ZELKOR_GPU_BGRA switching GPU conversion off.
TEST(DispatcherSwitch, GpuConversionSwitchedOffByEnvironment) {
    // The switch sits in the environment, which belongs to the whole process, so tests that expect
    // GPU conversion cannot share it.
    ZELTEST_REQUIRE_OWN_PROCESS();
    ConvertTarget target;
    FramePtr frame(av_frame_alloc());
    frame->format = AV_PIX_FMT_VULKAN;
    frame->width = 64;
    frame->height = 32;
    // The same size as the frame, so scaling cannot be the reason for the decline.
    OutputBuffer output(ZelPixelFormat::BGRA_32, 64, 32);
    FrameRequest request = output.request(1);
    NrResult result;
    std::string path;
    result = tryConvertMatchingHardwareFrame(target.context(), &request, frame.get(), nullptr, &path);
    EXPECT_FALSE(gpuConvertEnabledForDispatch());
    EXPECT_EQ(path, "gpu_convert_disabled");
}

namespace {

struct AVBufferDeleter {
    // Drops one reference; the buffer itself goes when the last holder lets go. av_buffer_unref
    // also nulls the pointer it is given, which here is only the local copy.
    void operator()(AVBufferRef* ref) const { av_buffer_unref(&ref); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, AVBufferDeleter>;

// A Vulkan frame uploaded from a software frame, as a Vulkan decoder would hand it over.
FramePtr uploadToVulkan(AVBufferRef* device, const AVFrame* software, BufferPtr& framesOut) {
    // The caller owns the frames context through framesOut even when a later step fails and null
    // is returned. The hardware frame takes its own reference when it gets its buffer.
    framesOut.reset(av_hwframe_ctx_alloc(device));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(framesOut->data);
    // The formats, size and pool size have to be set before av_hwframe_ctx_init, which builds the
    // pool from them.
    frames->format = AV_PIX_FMT_VULKAN;
    frames->sw_format = static_cast<AVPixelFormat>(software->format);
    frames->width = software->width;
    frames->height = software->height;
    frames->initial_pool_size = 4;
    if (av_hwframe_ctx_init(framesOut.get()) < 0) return nullptr;
    FramePtr hardware(av_frame_alloc());
    if (av_hwframe_get_buffer(framesOut.get(), hardware.get(), 0) < 0) return nullptr;
    if (av_hwframe_transfer_data(hardware.get(), software, 0) < 0) return nullptr;
    // The transfer moves pixels only. Range, matrix and the other properties are copied
    // separately, so that the hardware frame is tagged like its software source.
    av_frame_copy_props(hardware.get(), software);
    return hardware;
}

class VulkanConversion : public ::testing::Test {
protected:
    void SetUp() override {
        AVBufferRef* device = nullptr;
        const int created = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VULKAN, nullptr, nullptr, 0);
        // A skip in SetUp also keeps the test body from running, so the tests can rely on device_
        // being set.
        if (created < 0) GTEST_SKIP() << "no Vulkan device: " << created;
        device_.reset(device);
    }
    // The command line's graph; its format conversion filters bilinearly into limited range, as the
    // engine's does for a limited-range request.
    std::string commandLineGraph(AVPixelFormat source, const char* output) {
        // Reads source_, so softwareFrame must have run first with the same pixel format. Both
        // format names go into the file name, which keeps the results of the four combinations
        // apart.
        const auto path = folder_.path() / (std::string("vk_") + av_get_pix_fmt_name(source) + "_" + output + ".raw");
        return ffmpegRawOutput({"-init_hw_device", "vulkan=vk", "-filter_hw_device", "vk", "-f", "rawvideo", "-pix_fmt",
                                av_get_pix_fmt_name(source), "-s", "320x240", "-i", source_.string(), "-vf",
                                std::string("hwupload,scale_vulkan=w=320:h=240,hwdownload,format=") +
                                    av_get_pix_fmt_name(source) + ",scale=flags=bilinear:out_range=limited,format=" +
                                    output,
                                "-f", "rawvideo", path.string()},
                               path);
    }
    // Returns the picture as a frame and also leaves the path of its raw file in source_ for
    // commandLineGraph, so the engine and ffmpeg start from the same bytes. The fixed 320x240 must
    // match the size given there.
    FramePtr softwareFrame(AVPixelFormat format) {
        const std::string raw = testPicture(folder_.path(), format, 320, 240);
        source_ = folder_.path() / ("src_320x240_" + std::string(av_get_pix_fmt_name(format)) + ".raw");
        return frameFromRaw(raw, format, 320, 240);
    }
    zeltest::TempDir folder_;
    std::filesystem::path source_;
    BufferPtr device_;
};

}  // namespace

TEST_F(VulkanConversion, MatchesCommandLineGraphAndBuildsOnce) {
    for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        FramePtr software = softwareFrame(format);
        ASSERT_TRUE(software);
        BufferPtr frames;
        FramePtr hardware = uploadToVulkan(device_.get(), software.get(), frames);
        ASSERT_TRUE(hardware) << "upload failed";
        // A fresh object for each source format, so the cached graphs counted below come from this
        // format alone.
        ConvertTarget target;
        // A new reference is handed over, so the fixture keeps its own for the next format.
        target.video().hardware.deviceRef = av_buffer_ref(device_.get());
        for (const auto& [output, cliFormat, path] :
             {std::tuple{ZelPixelFormat::BGRA_32, "bgra", "vulkan_filter_graph"},
              std::tuple{ZelPixelFormat::YUV420P, "yuv420p", "vulkan_filter_graph_yuv420p"}}) {
            const std::string expected = commandLineGraph(format, cliFormat);
            ASSERT_FALSE(expected.empty());
            // Taken before the two conversions: the count must rise by exactly one across both,
            // which shows that the second reuses the graph built by the first.
            const std::uint64_t builtBefore = target.video().hardware.filterGraphCaches[1].buildCount;
            for (int repeat = 0; repeat < 2; ++repeat) {
                // Only BGRA is written bottom-up, since the dispatcher declines bottom-up YUV
                // output for Vulkan frames, as the reject table shows.
                OutputBuffer buffer(output, 320, 240, output == ZelPixelFormat::BGRA_32);
                // Limited range is requested because the command line's graph ends in
                // out_range=limited.
                NrResult result = convertFrameWithState(target.context(), target.video().conversion, buffer.request(0),
                                                        hardware.get(), nullptr);
                ASSERT_EQ(result.code, 0) << result.details;
                EXPECT_EQ(target.video().request.convertPath, path);
                EXPECT_EQ(target.video().request.directConvertCapability, "supported");
                EXPECT_LE(maxByteDifference(buffer.packed(), expected), 1);
            }
            EXPECT_EQ(target.video().hardware.filterGraphCaches[1].buildCount, builtBefore + 1);
        }
        // One slot for each of the two outputs: building the YUV graph added to the cache and did
        // not replace the BGRA one.
        EXPECT_EQ(target.video().hardware.filterGraphCaches[1].slots.size(), 2u);
    }
}

TEST_F(VulkanConversion, ScaledRequestIsTransferredAndConvertedOnTheCpu) {
    FramePtr software = softwareFrame(AV_PIX_FMT_NV12);
    BufferPtr frames;
    FramePtr hardware = uploadToVulkan(device_.get(), software.get(), frames);
    ASSERT_TRUE(hardware);
    ConvertTarget target;
    // Half the frame's size each way, which the dispatcher declines, so the frame has to be
    // brought back to memory before it can be scaled.
    OutputBuffer buffer(ZelPixelFormat::BGRA_32, 160, 120, true);
    NrResult result =
        convertFrameWithState(target.context(), target.video().conversion, buffer.request(1), hardware.get(), nullptr);
    ASSERT_EQ(result.code, 0) << result.details;
    EXPECT_EQ(target.video().request.convertPath, "cpu_sws_scale_frame");
    EXPECT_EQ(target.video().request.transferStage, "convert_fallback");
    // The reason for the decline remains on record although the conversion then succeeded by the
    // CPU path.
    EXPECT_EQ(target.video().request.directConvertFallbackReason, "direct_convert_scaled_disabled");

    // The same bytes as converting the software frame directly.
    ConvertTarget reference;
    OutputBuffer expected(ZelPixelFormat::BGRA_32, 160, 120, true);
    result = convertFrameWithState(reference.context(), reference.video().conversion, expected.request(1),
                                   software.get(), nullptr);
    // An exact match is possible because uploading and downloading NV12 keeps every sample and
    // both conversions then run the same CPU scaling.
    EXPECT_EQ(firstDifference(buffer.packed(), expected.packed()), -1);
}
