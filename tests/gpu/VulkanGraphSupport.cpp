/*
 * Takes a software picture onto a Vulkan device and brings a converted one back as plain bytes.
 * The device owns the frames context, the picture is copied into a frame from that context, and
 * the cache's current graph converts it. That graph must already have been built for the frame,
 * because running it builds nothing. Failures come back as null or empty values.
 */
#include "VulkanGraphSupport.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
}

#include "gpu/HardwareDeviceCache.h"

namespace vkgraphtest {

using convtest::FramePtr;

BufferPtr vulkanDevice() {
    AVBufferRef* device = nullptr;
    HwaccelFailureReason reason;
    if (createHardwareDevice(&device, AV_HWDEVICE_TYPE_VULKAN, &reason) < 0) return nullptr;
    return BufferPtr(device);
}

VulkanFrame upload(AVBufferRef* device, const AVFrame* software) {
    VulkanFrame out;
    out.frames.reset(av_hwframe_ctx_alloc(device));
    auto* frames = reinterpret_cast<AVHWFramesContext*>(out.frames->data);
    frames->format = AV_PIX_FMT_VULKAN;
    frames->sw_format = static_cast<AVPixelFormat>(software->format);
    frames->width = software->width;
    frames->height = software->height;
    if (av_hwframe_ctx_init(out.frames.get()) < 0) return {};
    out.frame.reset(av_frame_alloc());
    if (av_hwframe_get_buffer(out.frames.get(), out.frame.get(), 0) < 0 ||
        av_hwframe_transfer_data(out.frame.get(), software, 0) < 0)
        return {};
    av_frame_copy_props(out.frame.get(), software);
    return out;
}

FrameRequest requestOf(int width, int height, ZelPixelFormat format) {
    FrameRequest request;
    request.width = width;
    request.height = height;
    request.format = static_cast<std::int32_t>(format);
    return request;
}

std::string runCurrentGraph(FilterGraphCache& cache, const AVFrame* frame) {
    // KEEP_REF makes the source take its own reference, so the caller's frame stays intact and can
    // be sent again; this is also why the const_cast is harmless.
    if (av_buffersrc_add_frame_flags(cache.current.source, const_cast<AVFrame*>(frame), AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
        return {};
    AVFrame* output = cache.current.frame;
    if (av_buffersink_get_frame(cache.current.sink, output) < 0) return {};
    const auto format = static_cast<AVPixelFormat>(output->format);
    // Alignment 1 leaves no padding after the rows: 160x120 in BGRA gives 160 * 4 * 120 = 76800
    // bytes.
    std::string packed(av_image_get_buffer_size(format, output->width, output->height, 1), '\0');
    av_image_copy_to_buffer(reinterpret_cast<std::uint8_t*>(packed.data()), static_cast<int>(packed.size()),
                            output->data, output->linesize, format, output->width, output->height, 1);
    av_frame_unref(output);
    return packed;
}

}  // namespace vkgraphtest
