// The Vulkan conversion graphs on the real Vulkan device (Mesa's software driver): scaled
// conversions of NV12 and P010 frames against the ffmpeg command line's own scale_vulkan graph,
// and the per-file graph cache (keys, reuse, eviction, erasure, release).
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "VulkanGraphSupport.h"
#include "engine/state/ConversionContext.h"
#include "engine/state/FilterGraphCache.h"
#include "gpu/HardwareDeviceCache.h"
#include "gpu/VulkanFilterGraph.h"
#include "support/TestSupport.h"
#include "support/VulkanDriverPin.h"

ZELTEST_VULKAN_LEAK_SUPPRESSIONS("")

using namespace convtest;
using namespace vkgraphtest;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class VulkanGraphs : public ::testing::Test {
protected:
    void SetUp() override {
        device_ = vulkanDevice();
        if (!device_) GTEST_SKIP() << "no Vulkan device";
    }
    void TearDown() override {
        clearFilterGraphCache(cache());
        av_buffer_unref(&deviceRef_);
    }
    FramePtr softwareFrame(AVPixelFormat format) {
        const std::string raw = testPicture(folder_.path(), format, kWidth, kHeight);
        return frameFromRaw(raw, format, kWidth, kHeight);
    }
    // The command line's own graph for the source at the size, split into the two outputs:
    // {bgra bytes, yuv420p bytes}. Its format conversions filter bilinearly into limited range, as
    // the engine's do for a limited-range request.
    std::pair<std::string, std::string> commandLine(AVPixelFormat source, int width, int height) {
        const std::string name = av_get_pix_fmt_name(source);
        const std::filesystem::path in = folder_.path() / ("src_320x240_" + name + ".raw");
        const std::filesystem::path bgra = folder_.path() / ("cli_" + name + "_bgra.raw");
        const std::filesystem::path yuv = folder_.path() / ("cli_" + name + "_yuv420p.raw");
        const std::string convert = "scale=flags=bilinear:out_range=limited";
        const bool ran = runFfmpeg(
            {"-init_hw_device", "vulkan=vk", "-filter_hw_device", "vk", "-f", "rawvideo", "-pix_fmt", name, "-s",
             "320x240", "-i", in.string(), "-filter_complex",
             "hwupload,scale_vulkan=w=" + std::to_string(width) + ":h=" + std::to_string(height) +
                 ",hwdownload,format=" + name + ",split=2[a][b];[a]" + convert + ",format=bgra[bgra];[b]" + convert +
                 ",format=yuv420p[yuv]",
             "-map", "[bgra]", "-f", "rawvideo", bgra.string(), "-map", "[yuv]", "-f", "rawvideo", yuv.string()});
        if (!ran) return {};
        return {zeltest::readFileBytes(bgra), zeltest::readFileBytes(yuv)};
    }
    FilterGraphCache& cache() { return cache_; }
    // The picture as a converting object without a decoder sees it: the frames' device only.
    ConversionSource picture() const { return {0, VideoStreamFacts{}, nullptr, deviceRef_, 1}; }

    zeltest::TempDir folder_;
    BufferPtr device_;
    AVBufferRef* deviceRef_ = nullptr;
    FilterGraphCache cache_;
};

TEST_F(VulkanGraphs, ScaledConversionsMatchTheCommandLine) {
    deviceRef_ = av_buffer_ref(device_.get());
    for (AVPixelFormat source : {AV_PIX_FMT_NV12, AV_PIX_FMT_P010LE}) {
        SCOPED_TRACE(av_get_pix_fmt_name(source));
        FramePtr software = softwareFrame(source);
        ASSERT_TRUE(software);
        VulkanFrame hardware = upload(device_.get(), software.get());
        ASSERT_TRUE(hardware.frame) << "upload failed";
        // Down for NV12, up for P010.
        const int width = source == AV_PIX_FMT_NV12 ? 160 : 480;
        const int height = width * 3 / 4;
        const auto [bgra, yuv] = commandLine(source, width, height);
        ASSERT_FALSE(bgra.empty() || yuv.empty());
        for (const auto& [output, pixelFormat, expected] :
             {std::tuple{ZelPixelFormat::BGRA_32, AV_PIX_FMT_BGRA, bgra},
              std::tuple{ZelPixelFormat::YUV420P, AV_PIX_FMT_YUV420P, yuv}}) {
            SCOPED_TRACE(av_get_pix_fmt_name(pixelFormat));
            const FrameRequest request = requestOf(width, height, output);
            ASSERT_EQ(ensureGraph(picture(), cache(), hardware.frame.get(), request, pixelFormat), 0);
            EXPECT_EQ(cache().current.outputWidth, width);
            EXPECT_EQ(cache().current.softwareFormat, source);
            EXPECT_LE(maxByteDifference(runCurrentGraph(cache(), hardware.frame.get()), expected), 1);
        }
    }
    EXPECT_EQ(cache().buildCount, 4u);
    EXPECT_EQ(cache().slots.size(), 4u);
}

TEST_F(VulkanGraphs, CacheBuildsOncePerKeyEvictsAndErases) {
    FramePtr software = softwareFrame(AV_PIX_FMT_NV12);
    ASSERT_TRUE(software);
    VulkanFrame first = upload(device_.get(), software.get());
    ASSERT_TRUE(first.frame);
    AVFrame* frame = first.frame.get();
    const auto ensure = [&](const AVFrame* f, int width) {
        return ensureGraph(picture(), cache(), f, requestOf(width, width * 3 / 4, ZelPixelFormat::BGRA_32),
                           AV_PIX_FMT_BGRA);
    };
    // One build per key; the same key again is answered from the current entry.
    ASSERT_EQ(ensure(frame, 160), 0);
    ASSERT_EQ(ensure(frame, 160), 0);
    EXPECT_EQ(cache().buildCount, 1u);
    EXPECT_EQ(cache().currentIndex, 0);
    const std::uint64_t uses = cache().useCounter;
    // Two sizes in turn use two graphs.
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(ensure(frame, 240), 0);
        ASSERT_EQ(ensure(frame, 160), 0);
    }
    EXPECT_EQ(cache().buildCount, 2u);
    EXPECT_EQ(cache().slots.size(), 2u);
    EXPECT_EQ(cache().useCounter, uses + 6);

    // What shapes the graph makes a new key: the colour range, the aspect ratio, a new frames
    // context (a decoder that reopened).
    frame->color_range = AVCOL_RANGE_JPEG;
    ASSERT_EQ(ensure(frame, 160), 0);
    frame->color_range = AVCOL_RANGE_UNSPECIFIED;
    frame->sample_aspect_ratio = AVRational{4, 3};
    ASSERT_EQ(ensure(frame, 160), 0);
    frame->sample_aspect_ratio = AVRational{0, 1};
    VulkanFrame reopened = upload(device_.get(), software.get());
    ASSERT_TRUE(reopened.frame);
    ASSERT_EQ(ensure(reopened.frame.get(), 160), 0);
    EXPECT_EQ(cache().buildCount, 5u);
    // The fifth graph evicted the least recently used one that was not current: the 240 graph.
    ASSERT_EQ(cache().slots.size(), 4u);
    for (const FilterGraphSlot& slot : cache().slots) EXPECT_NE(slot.outputWidth, 240);
    EXPECT_EQ(cache().current.framesContext, reinterpret_cast<AVHWFramesContext*>(reopened.frames->data));
    EXPECT_EQ(cache().currentIndex, 3);
    // The graphs still run.
    EXPECT_FALSE(runCurrentGraph(cache(), reopened.frame.get()).empty());

    // Erasing the current slot empties the current entry; the next call finds a remaining slot
    // or builds again.
    eraseVulkanGraphSlot(cache(), cache().currentIndex);
    EXPECT_EQ(cache().currentIndex, -1);
    EXPECT_EQ(cache().current.graph, nullptr);
    EXPECT_EQ(cache().slots.size(), 3u);
    ASSERT_EQ(ensure(frame, 160), 0);
    EXPECT_EQ(cache().buildCount, 5u);
    ASSERT_EQ(ensure(reopened.frame.get(), 160), 0);
    EXPECT_EQ(cache().buildCount, 6u);
    eraseVulkanGraphSlot(cache(), 17);
    eraseVulkanGraphSlot(cache(), -1);
    EXPECT_EQ(cache().slots.size(), 4u);

    // Release frees every graph; the use counter keeps counting.
    const std::uint64_t counted = cache().useCounter;
    clearFilterGraphCache(cache());
    EXPECT_TRUE(cache().slots.empty());
    EXPECT_EQ(cache().currentIndex, -1);
    EXPECT_EQ(cache().useCounter, counted);

    // A frame without a frames context, on a decoder without one, is refused before any build.
    FramePtr bare(av_frame_alloc());
    bare->format = AV_PIX_FMT_VULKAN;
    bare->width = kWidth;
    bare->height = kHeight;
    EXPECT_EQ(ensure(bare.get(), 160), AVERROR(EINVAL));
    EXPECT_TRUE(cache().slots.empty());

    // The range the request asks for is part of the key.
    FrameRequest full = requestOf(160, 120, ZelPixelFormat::YUV420P);
    full.fullRange = 1;
    ASSERT_EQ(ensureGraph(picture(), cache(), frame, requestOf(160, 120, ZelPixelFormat::YUV420P), AV_PIX_FMT_YUV420P),
              0);
    ASSERT_EQ(ensureGraph(picture(), cache(), frame, full, AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(cache().slots.size(), 2u);
    EXPECT_EQ(cache().current.outputRange, AVCOL_RANGE_JPEG);
}

}  // namespace
