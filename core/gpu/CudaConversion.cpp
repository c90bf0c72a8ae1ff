#include "gpu/CudaConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/FrameRequest.h"
#include "foundation/PixelFormat.h"

namespace {

bool cudaOutputFormat(std::int32_t format) {
    const auto f = static_cast<ZelPixelFormat>(format);
    return f == ZelPixelFormat::BGRA_32 || f == ZelPixelFormat::ARGB_32 || f == ZelPixelFormat::YUV420P ||
           f == ZelPixelFormat::YUV420P10U;
}

}  // namespace

CudaConversionPlan planCudaConversion(const VideoDecoderState&, const AVFrame* source, const FrameRequest* request) {
    CudaConversionPlan plan;
    if (source == nullptr || request == nullptr) {
        plan.reason = "cuda_invalid_request";
        return plan;
    }
    if (!cudaOutputFormat(request->format)) return plan;
    if (source->format != AV_PIX_FMT_CUDA) {
        plan.reason = "cuda_wrong_input";
        return plan;
    }
    if (request->width < 1 || request->height < 1 || source->width < 1 || source->height < 1) {
        plan.reason = "cuda_invalid_size";
        return plan;
    }
    const auto* frames =
        source->hw_frames_ctx != nullptr ? reinterpret_cast<const AVHWFramesContext*>(source->hw_frames_ctx->data) : nullptr;
    if (frames == nullptr || (frames->sw_format != AV_PIX_FMT_NV12 && frames->sw_format != AV_PIX_FMT_P010LE)) {
        plan.reason = "cuda_unsupported_sw_format";
        if (frames != nullptr) plan.sourceSoftwareFormat = frames->sw_format;
        return plan;
    }
    plan.sourceSoftwareFormat = frames->sw_format;
    plan.reason = "cuda_driver_unavailable";
    return plan;
}

CudaConversionOutcome convertCudaFrame(VideoDecoderState& video, const AVFrame* source, const FrameRequest* request) {
    const CudaConversionPlan plan = planCudaConversion(video, source, request);
    return {0, plan.reason};
}
