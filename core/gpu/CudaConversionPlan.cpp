/*
 * Decides from the properties of a frame and a request whether the CUDA converter can take them,
 * and names the path or the first obstacle. planCudaConversion makes the checks common to all
 * outputs and settles packed RGB itself; planar outputs go on to planYuv420 for ratio, matrix,
 * range and chroma location. The check order matters because it determines the reported reason.
 * The ratio helpers here are also used when the conversion runs.
 */
#include "gpu/CudaConversion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "foundation/PixelFormat.h"
#include "gpu/GpuConvertEligibility.h"

namespace {

bool cudaOutputFormat(ZelPixelFormat format) {
    return packedRgb(format) || format == ZelPixelFormat::YUV420P || format == ZelPixelFormat::YUV420P10U;
}

const char* packedPath(ZelPixelFormat format, bool p010) {
    if (format == ZelPixelFormat::BGRA_32) return p010 ? "cuda_bgra_p010" : "cuda_bgra_nv12";
    return p010 ? "cuda_argb_p010" : "cuda_argb_nv12";
}

// The first chroma location set among the frame, the decoder and the stream; 0 when none is.
std::int32_t resolveChromaLocation(const ConversionSource& picture, const AVFrame* source) {
    if (source->chroma_location != AVCHROMA_LOC_UNSPECIFIED) return source->chroma_location;
    if (picture.codecContext != nullptr && picture.codecContext->chroma_sample_location != AVCHROMA_LOC_UNSPECIFIED)
        return picture.codecContext->chroma_sample_location;
    return picture.stream.chromaLocation;
}

// The plan comes in by value with what is known so far, so a refusal keeps the expected path and
// software format, and supported stays 0.
CudaConversionPlan refuse(CudaConversionPlan plan, const char* reason) {
    plan.reason = reason;
    return plan;
}

CudaConversionPlan planYuv420(const ConversionSource& picture, const AVFrame* source, const FrameRequest* request,
                              CudaConversionPlan plan, bool scaled) {
    const auto format = static_cast<ZelPixelFormat>(request->format);
    const bool p010 = plan.sourceSoftwareFormat == AV_PIX_FMT_P010LE;
    const bool tenBit = format == ZelPixelFormat::YUV420P10U;
    // NV12 pairs with yuv420p and P010 with yuv420p10u. P010 to yuv420p changes the depth, so its
    // factor is 0 and it is accepted only at the source size.
    const bool sameDepth = tenBit == p010;
    const std::int32_t factor =
        sameDepth ? evenDownscaleFactorIgnoringChroma(source->width, source->height, request->width, request->height)
                  : 0;
    if (scaled && factor == 0) return refuse(plan, "cuda_yuv420_scaled_ratio_unsupported");

    const char* colourPath = tenBit ? "cuda_yuv420p10u_p010" : (p010 ? "cuda_yuv420p_p010" : "cuda_yuv420p_nv12");
    // Planar output is accepted for BT.709 alone; another matrix is refused, with the full-size
    // path as the expected one.
    if (resolveFrameColorSpace(picture, source) != AVCOL_SPC_BT709) {
        plan.expectedPath = colourPath;
        return refuse(plan, "cuda_yuv420p_matrix_fallback");
    }
    const std::int32_t range = resolveOutputColorRange(picture, source, request);
    // The resolved range has to agree with the request's flag: JPEG with fullRange 1 or MPEG with
    // 0. An unspecified range matches neither and is refused.
    const bool rangeMatches = (range == AVCOL_RANGE_JPEG && request->fullRange == 1) ||
                              (range == AVCOL_RANGE_MPEG && request->fullRange == 0);
    if (!rangeMatches) {
        plan.expectedPath = colourPath;
        return refuse(plan, "cuda_yuv420p_range_fallback");
    }
    // The ratio has already passed, so a 0 here can only mean that the chroma location is not
    // left.
    if (scaled && evenDownscaleFactor(source->width, source->height, request->width, request->height,
                                      resolveChromaLocation(picture, source)) == 0)
        return refuse(plan, "cuda_yuv420_scaled_chroma_unsupported");

    plan.supported = 1;
    plan.reason = "";
    // Ten-bit output gets this far only from P010, since the caller refuses it for NV12; hence the
    // p010 names.
    if (tenBit) {
        plan.expectedPath = !scaled ? "cuda_yuv420p10u_p010"
                                    : (factor == 2 ? "cuda_half_yuv420p10u_p010" : "cuda_quarter_yuv420p10u_p010");
    } else {
        // P010 needs no scaled name here, because a depth change with scaling was refused above.
        plan.expectedPath = p010 ? "cuda_yuv420p_p010" : (scaled ? "cuda_scale_yuv420p_nv12" : "cuda_yuv420p_nv12");
    }
    return plan;
}

}  // namespace

bool isCudaRgbConvertEnabled(std::int32_t format) {
    // Initialised on the first call and fixed from then on, so later changes to the environment
    // have no effect.
    static const bool enabled = envFlagEnabled("ZELKOR_ENABLE_CUDA_RGB_CONVERT");
    return enabled && packedRgb(static_cast<ZelPixelFormat>(format));
}

std::int32_t evenDownscaleFactorIgnoringChroma(std::int32_t sourceWidth, std::int32_t sourceHeight,
                                               std::int32_t outputWidth, std::int32_t outputHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0 || outputWidth <= 0 || outputHeight <= 0) return 0;
    // The output is 4:2:0 as well, so both sizes must be even: 960x540 to 240x135 is a clean
    // quarter but gives 0.
    if (outputWidth % 2 != 0 || outputHeight % 2 != 0) return 0;
    if (sourceWidth % outputWidth != 0 || sourceHeight % outputHeight != 0) return 0;
    const std::int32_t factor = sourceWidth / outputWidth;
    // Both directions must shrink alike: 1920x1080 to 960x270 divides evenly, but by 2 and by 4,
    // and gives 0. 3840x2160 to 1280x720 gives 3, which the last test turns into 0.
    if (sourceHeight / outputHeight != factor) return 0;
    return factor == 2 || factor == 4 ? factor : 0;
}

std::int32_t evenDownscaleFactor(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t outputWidth,
                                 std::int32_t outputHeight, std::int32_t chromaLocation) {
    if (chromaLocation != AVCHROMA_LOC_LEFT) return 0;
    return evenDownscaleFactorIgnoringChroma(sourceWidth, sourceHeight, outputWidth, outputHeight);
}

CudaConversionPlan planCudaConversion(const ConversionSource& picture, const AVFrame* source,
                                      const FrameRequest* request) {
    CudaConversionPlan plan;
    if (source == nullptr || request == nullptr) return refuse(plan, "cuda_invalid_request");
    const auto format = static_cast<ZelPixelFormat>(request->format);
    // A fresh plan already carries the unsupported-output reason, so it is returned unchanged.
    if (!cudaOutputFormat(format)) return plan;
    if (source->format != AV_PIX_FMT_CUDA) return refuse(plan, "cuda_wrong_input");
    if (request->width < 1 || request->height < 1 || source->width < 1 || source->height < 1)
        return refuse(plan, "cuda_invalid_size");
    const auto* frames = source->hw_frames_ctx != nullptr
                             ? reinterpret_cast<const AVHWFramesContext*>(source->hw_frames_ctx->data)
                             : nullptr;
    // Stored before the format is judged, so a refusal for an unsupported software format still
    // tells which one was found.
    if (frames != nullptr) plan.sourceSoftwareFormat = frames->sw_format;
    if (frames == nullptr || (frames->sw_format != AV_PIX_FMT_NV12 && frames->sw_format != AV_PIX_FMT_P010LE))
        return refuse(plan, "cuda_unsupported_sw_format");

    const bool p010 = frames->sw_format == AV_PIX_FMT_P010LE;
    const bool scaled = request->width != source->width || request->height != source->height;
    if (packedRgb(format) && !isCudaRgbConvertEnabled(request->format)) {
        plan.expectedPath = packedPath(format, p010);
        return refuse(plan, "cuda_packed_rgb_verify_blocked");
    }
    if (format == ZelPixelFormat::YUV420P10U && !p010) {
        plan.expectedPath = "cuda_yuv420p10u_p010";
        return refuse(plan, "cuda_yuv420p10u_source_conversion_verify_blocked");
    }
    if (!packedRgb(format)) return planYuv420(picture, source, request, plan, scaled);

    // Packed output has no ratio or matrix condition here: the conversion scales other sizes
    // through the filter graph and resolves matrix and range itself. It also makes checks of its
    // own, such as even sizes, so a supported plan can still end in a fallback.
    plan.supported = 1;
    plan.expectedPath = packedPath(format, p010);
    plan.reason = "";
    return plan;
}
