#pragma once
// CUDA frames for the converter tests: FFmpeg's own CUDA device on the fake driver, and frames
// uploaded to it with FFmpeg's transfer, carrying the software frame's colour properties.
#include <memory>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "ConvertTestSupport.h"

namespace cudatest {

struct BufferDeleter {
    void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;

// A CUDA device made by FFmpeg; null when creation failed.
inline BufferPtr createCudaDevice() {
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_CUDA, nullptr, nullptr, 0) < 0) return nullptr;
    return BufferPtr(device);
}

// The software frame in CUDA memory, in a frames context of its own; null on failure.
inline convtest::FramePtr uploadToCuda(AVBufferRef* device, const AVFrame& software) {
    BufferPtr frames(av_hwframe_ctx_alloc(device));
    if (!frames) return nullptr;
    auto* context = reinterpret_cast<AVHWFramesContext*>(frames->data);
    context->format = AV_PIX_FMT_CUDA;
    context->sw_format = static_cast<AVPixelFormat>(software.format);
    context->width = software.width;
    context->height = software.height;
    if (av_hwframe_ctx_init(frames.get()) < 0) return nullptr;
    convtest::FramePtr gpu(av_frame_alloc());
    if (av_hwframe_get_buffer(frames.get(), gpu.get(), 0) < 0) return nullptr;
    if (av_hwframe_transfer_data(gpu.get(), &software, 0) < 0) return nullptr;
    if (av_frame_copy_props(gpu.get(), &software) < 0) return nullptr;
    return gpu;
}

}  // namespace cudatest
