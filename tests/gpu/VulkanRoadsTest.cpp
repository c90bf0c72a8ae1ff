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
#include "support/TestSupport.h"

using namespace convtest;
using namespace vkgraphtest;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;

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
        FramePtr software = frameFromRaw(testPicture(folder.path(), source.format, kWidth, kHeight), source.format,
                                         kWidth, kHeight);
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
