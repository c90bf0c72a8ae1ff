// Every Vulkan conversion road of the engine on Mesa's software Vulkan device, against the engine's
// own CPU conversion of the same picture: each either converts within 1 of it, or is refused with
// its reason and then converted on the CPU.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "VulkanGraphSupport.h"
#include "engine/convert/CpuPixelConversion.h"
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"
#include "support/TestSupport.h"

using namespace convtest;
using namespace vkgraphtest;

namespace {

constexpr int kRoadWidth = 320;
constexpr int kRoadHeight = 180;

struct Conversion {
    std::string bytes;  // packed planes; empty when the conversion failed
    std::string path;
    std::string fallback;
};

// The frame converted through the engine's conversion entry, for a file whose GPU decode mode is
// maximum (the recommendation refuses Vulkan output).
Conversion convert(const AVFrame* frame, ZelPixelFormat format, int fullRange, int rangeOverride) {
    NrOpenOptions options;
    options.gpu_decode_mode = 1;
    ConvertTarget target(options);
    OutputBuffer output(format, frame->width, frame->height);
    FrameRequest request = output.request(fullRange);
    request.colourRangeOverride = rangeOverride;
    NrResult result = convertFrameWithState(target.context(), target.video().conversion, request, frame, nullptr);
    return {result.code == 0 ? output.packed() : std::string(), target.video().request.convertPath,
            target.video().request.directConvertFallbackReason};
}

struct Source {
    AVPixelFormat format;  // the frames' software format
    AVColorRange range;    // the frame's
    int rangeOverride;     // the request's source range override (0 none, 1 limited, 2 full)
};

const Source kSources[] = {
    {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 0},    {AV_PIX_FMT_NV12, AVCOL_RANGE_JPEG, 0},
    {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG, 2},    {AV_PIX_FMT_P010LE, AVCOL_RANGE_MPEG, 0},
    {AV_PIX_FMT_P010LE, AVCOL_RANGE_JPEG, 0},  {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 0},
    {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, 0},
};

}  // namespace

// Both outputs at both ranges from every source: the graph's format conversion changes the range
// where the request asks for another; yuv420p frames reach a yuv420p output unconverted, so a
// range change there is refused.
TEST(VulkanRoads, EachConvertsLikeTheCpuOrIsRefusedWithItsReason) {
    BufferPtr device = vulkanDevice();
    if (!device) GTEST_SKIP() << "no Vulkan device";
    zeltest::TempDir folder;
    for (const Source& source : kSources) {
        FramePtr software = frameFromRaw(testPicture(folder.path(), source.format, kRoadWidth, kRoadHeight), source.format,
                                         kRoadWidth, kRoadHeight);
        ASSERT_TRUE(software);
        software->colorspace = AVCOL_SPC_BT709;
        software->color_range = source.range;
        VulkanFrame hardware = upload(device.get(), software.get());
        ASSERT_TRUE(hardware.frame) << "upload failed";
        const bool sourceFull = source.rangeOverride != 0 ? source.rangeOverride == 2 : source.range == AVCOL_RANGE_JPEG;
        for (ZelPixelFormat output : {ZelPixelFormat::BGRA_32, ZelPixelFormat::YUV420P}) {
            for (int fullRange : {0, 1}) {
                const bool yuv = output == ZelPixelFormat::YUV420P;
                SCOPED_TRACE(std::string(av_get_pix_fmt_name(source.format)) + " range " +
                             std::to_string(source.range) + " override " + std::to_string(source.rangeOverride) +
                             (yuv ? " to yuv420p" : " to bgra32") + " fullRange " + std::to_string(fullRange));
                const Conversion cpu = convert(software.get(), output, fullRange, source.rangeOverride);
                ASSERT_FALSE(cpu.bytes.empty());
                const Conversion gpu = convert(hardware.frame.get(), output, fullRange, source.rangeOverride);
                const bool refused = yuv && source.format == AV_PIX_FMT_YUV420P && sourceFull != (fullRange == 1);
                if (refused) {
                    EXPECT_EQ(gpu.fallback, "vulkan_yuv420p_range_fallback");
                    EXPECT_EQ(gpu.path, "cpu_sws_scale_frame");
                    EXPECT_EQ(firstDifference(gpu.bytes, cpu.bytes), -1);
                } else {
                    EXPECT_EQ(gpu.path, yuv ? "vulkan_filter_graph_yuv420p" : "vulkan_filter_graph");
                    EXPECT_EQ(gpu.fallback, "");
                    EXPECT_LE(maxByteDifference(gpu.bytes, cpu.bytes), 1)
                        << "first difference at byte " << firstDifference(gpu.bytes, cpu.bytes);
                }
            }
        }
    }
}

// Full-range 4:2:2 and 4:4:4 pictures as cameras write them (BT.470BG), in Vulkan frames: the graph
// converts them to bgra32 and yuv420p at the request's range like the CPU; the 4:2:2 and 4:4:4
// layouts have no Vulkan road, so they are refused, and the transferred frame is converted on the
// CPU to the video range the importer asks for there, as the software frame is.
TEST(VulkanRoads, FullRangeCameraPicturesConvertLikeTheCpu) {
    BufferPtr device = vulkanDevice();
    if (!device) GTEST_SKIP() << "no Vulkan device";
    zeltest::TempDir folder;
    struct Output {
        ZelPixelFormat format;
        int fullRange;
        const char* gpuPath;  // null: refused, converted on the CPU
        const char* cpuPath;
    };
    const Output outputs[] = {
        {ZelPixelFormat::BGRA_32, 1, "vulkan_filter_graph", "cpu_sws_scale_frame"},
        {ZelPixelFormat::YUV420P, 0, "vulkan_filter_graph_yuv420p", "cpu_sws_scale_frame"},
        {ZelPixelFormat::YUV420P, 1, "vulkan_filter_graph_yuv420p", "cpu_sws_scale_frame"},
        {ZelPixelFormat::UYVY422, 0, nullptr, "cpu_sws_scale_frame"},
        {ZelPixelFormat::VUYA, 0, nullptr, "cpu_sws_scale_frame"},
        {ZelPixelFormat::V210_422P10U, 0, nullptr, "sws_scale_frame_yuv422p10_to_v210"},
    };
    for (AVPixelFormat format : {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV444P}) {
        FramePtr software = frameFromRaw(testPicture(folder.path(), format, kRoadWidth, kRoadHeight), format, kRoadWidth, kRoadHeight);
        ASSERT_TRUE(software);
        software->colorspace = AVCOL_SPC_BT470BG;
        software->color_range = AVCOL_RANGE_JPEG;
        VulkanFrame hardware = upload(device.get(), software.get());
        ASSERT_TRUE(hardware.frame) << "upload failed";
        for (const Output& output : outputs) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " to " + pixelFormatName(output.format) +
                         " fullRange " + std::to_string(output.fullRange));
            const Conversion cpu = convert(software.get(), output.format, output.fullRange, 0);
            ASSERT_FALSE(cpu.bytes.empty());
            EXPECT_EQ(cpu.path, output.cpuPath);
            const Conversion gpu = convert(hardware.frame.get(), output.format, output.fullRange, 0);
            if (output.gpuPath != nullptr) {
                EXPECT_EQ(gpu.path, output.gpuPath);
                EXPECT_LE(maxByteDifference(gpu.bytes, cpu.bytes), 1)
                    << "first difference at byte " << firstDifference(gpu.bytes, cpu.bytes);
            } else {
                EXPECT_EQ(gpu.fallback, "vulkan_unsupported_output");
                EXPECT_EQ(gpu.path, output.cpuPath);
                EXPECT_EQ(firstDifference(gpu.bytes, cpu.bytes), -1);
            }
        }
    }
}
