/*
 * Tries to turn a hardware frame into the request's planes on the GPU.
 * tryConvertMatchingHardwareFrame first applies the checks common to all backends, then runBackend
 * picks a converter by the frame's pixel format. Both report through one DispatchState, whose path
 * and converted flag become the caller's results. A converter records its capability before it
 * runs, so a graph that fails later leaves the capability "supported" while the path names the
 * step that failed.
 */
#include "engine/convert/ConversionDispatcher.h"

#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "foundation/NrResult.h"
#include "gpu/CudaConversion.h"
#include "gpu/GpuConvertEligibility.h"
#include "gpu/GpuDecodeMode.h"
#include "gpu/VulkanFilterGraph.h"
#include "engine/state/BenchmarkRunTag.h"
#include "engine/convert/D3D11ConversionPaths.h"
#include "engine/convert/RowCopy.h"
#include "gpu/D3D11ConversionPlan.h"

namespace {

// Null for a format outside this list, software formats included; the stream description is then
// built without a backend name.
const char* backendNameFor(AVPixelFormat format) {
    switch (format) {
        case AV_PIX_FMT_CUDA: return "cuda";
        case AV_PIX_FMT_VIDEOTOOLBOX: return "videotoolbox";
        case AV_PIX_FMT_D3D11: return "d3d11va";
        case AV_PIX_FMT_VULKAN: return "vulkan";
        default: return nullptr;
    }
}

// The outcome of one dispatch while it runs. path owns nothing: it points at text that lives
// elsewhere or into pathText, so pathText has to be set before path is taken from it and left
// alone afterwards, and the state must not be copied or moved once that is done.
struct DispatchState {
    const char* path = "cpu";
    std::string pathText;  // holds a path built at run time
    bool converted = false;
};

// Declines with one text in three places: expected path, fallback reason and outcome path.
// converted stays false.
void reject(FrameRequestStatus& status, DispatchState& state, const char* reason) {
    status.directConvertCapability = "unsupported";
    status.directConvertExpectedPath = reason;
    status.directConvertFallbackReason = reason;
    state.path = reason;
}

// Looks at what the graph really delivered before any row is copied: the pixel format must be the
// requested one, and each plane needs a pointer and a stride that is not zero.
bool vulkanOutputFits(const AVFrame* output, bool yuv) {
    if (!yuv) return output->format == AV_PIX_FMT_BGRA && output->data[0] != nullptr && output->linesize[0] != 0;
    if (output->format != AV_PIX_FMT_YUV420P) return false;
    for (int i = 0; i < 3; ++i)
        if (output->data[i] == nullptr || output->linesize[i] == 0) return false;
    return true;
}

void copyVulkanOutput(const AVFrame* output, const FrameRequest& request, bool yuv) {
    if (!yuv) {
        // BGRA takes four bytes a pixel, so a row of 1920 pixels copies 7680 bytes, whatever the
        // strides of the two sides are.
        copyRows(request.planes[0], request.rowBytes[0], output->data[0], output->linesize[0],
                 std::int64_t(request.width) * 4, request.height);
        return;
    }
    copyRows(request.planes[0], request.rowBytes[0], output->data[0], output->linesize[0], request.width,
             request.height);
    // Chroma is halved and rounded up, so that an odd size keeps its last column and row:
    // 1919x1079 copies 960x540 for each chroma plane.
    for (int i = 1; i < 3; ++i) {
        copyRows(request.planes[i], request.rowBytes[i], output->data[i], output->linesize[i], (request.width + 1) / 2,
                 (request.height + 1) / 2);
    }
}

// Runs the Vulkan graph for bgra32 or yuv420p; the path names the outcome.
void convertVulkan(ConversionContext& context, const FrameRequest& request, const AVFrame* frame,
                   DispatchState& state) {
    const auto format = static_cast<ZelPixelFormat>(request.format);
    // Starts as a refusal; only the two output formats the graph can end in replace it.
    GpuConvertCapability capability{0, "vulkan_unsupported_output", "vulkan_unsupported_output"};
    if (format == ZelPixelFormat::BGRA_32) capability = {1, "vulkan_bgra", ""};
    else if (format == ZelPixelFormat::YUV420P) capability = {1, "vulkan_yuv420p", ""};
    recordGpuConvertCapability(context.request, capability);
    if (!capability.supported) {
        state.path = "vulkan_unsupported_output";
        return;
    }
    const bool yuv = format == ZelPixelFormat::YUV420P;
    const auto named = [&](const char* bgra, const char* yuv420p) { return yuv ? yuv420p : bgra; };
    GpuConvertOutputCheck check;
    if (!validateHardwareConvertOutput(&request, format, &check, "vulkan", yuv ? 0 : 1)) {
        // The check ends with this function, so its text is kept in the state, which lives until
        // the caller has copied the path.
        state.pathText = check.reason;
        state.path = state.pathText.c_str();
        return;
    }
    const AVPixelFormat graphOutput = yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA;
    if (const char* refusal = vulkanGraphRangeRefusal(context.source, frame, request, graphOutput)) {
        // The capability recorded above is overwritten as unsupported, but the expected path
        // stays, so the status shows which path was refused and why.
        recordGpuConvertCapability(context.request, {0, capability.expectedPath, refusal});
        state.path = refusal;
        return;
    }
    FilterGraphCache& cache = context.filterGraphCaches[vulkanFilterGraphCache];
    const int built = ensureGraph(context.source, cache, frame, request, graphOutput);
    if (built < 0) {
        // FFmpeg's "filter not found" is told apart from other errors: it means that the FFmpeg
        // library in use lacks a filter the graph asks for, not that this frame or size failed.
        state.path = built == AVERROR_FILTER_NOT_FOUND ? named("vulkan_filter_missing", "vulkan_filter_missing_yuv420p")
                                                       : named("vulkan_filter_error", "vulkan_filter_error_yuv420p");
        return;
    }
    AVFrame* output = cache.current.frame;
    // The output frame belongs to the cached graph and is used again for each request; the sink
    // must be given a frame that holds no references, or they would leak.
    av_frame_unref(output);

    AVFrame* clone = nullptr;
    const std::int32_t range = resolveOutputColorRange(context.source, frame, &request);
    // The graph reads the range from the frame's own tag. When another range is to apply, a clone
    // carries it: the clone shares the picture buffers, so no pixels are copied, and the caller's
    // const frame keeps its tag.
    if (range != frame->color_range) {
        clone = av_frame_clone(frame);
        if (clone == nullptr) {
            state.path = named("vulkan_source_frame_alloc", "vulkan_source_frame_alloc_yuv420p");
            return;
        }
        clone->color_range = static_cast<AVColorRange>(range);
    }
    // KEEP_REF makes the source take its own reference and leave the frame as it was. That is what
    // permits the const_cast, and why the clone can be freed at once whether or not the call
    // succeeded.
    const int sent = av_buffersrc_add_frame_flags(cache.current.source, clone != nullptr ? clone : const_cast<AVFrame*>(frame),
                                                  AV_BUFFERSRC_FLAG_KEEP_REF);
    av_frame_free(&clone);
    if (sent < 0) {
        // A graph that failed while running is not kept for the next request; its slot is erased,
        // here and at the failures below.
        eraseVulkanGraphSlot(cache, cache.currentIndex);
        state.path = named("vulkan_buffersrc_error", "vulkan_buffersrc_error_yuv420p");
        return;
    }
    if (av_buffersink_get_frame(cache.current.sink, output) < 0) {
        eraseVulkanGraphSlot(cache, cache.currentIndex);
        state.path = named("vulkan_buffersink_error", "vulkan_buffersink_error_yuv420p");
        return;
    }
    if (!vulkanOutputFits(output, yuv)) {
        // The frame belongs to the slot, so it is emptied before the slot is erased, not after.
        av_frame_unref(output);
        eraseVulkanGraphSlot(cache, cache.currentIndex);
        state.path = named("vulkan_output_not_bgra", "vulkan_output_not_yuv420p");
        return;
    }
    copyVulkanOutput(output, request, yuv);
    av_frame_unref(output);
    state.converted = true;
    state.path = named("vulkan_filter_graph", "vulkan_filter_graph_yuv420p");
}

void convertCuda(ConversionContext& context, const FrameRequest& request, const AVFrame* frame, DispatchState& state) {
    const CudaConversionPlan plan = planCudaConversion(context.source, frame, &request);
    recordGpuConvertCapability(context.request, {plan.supported, plan.expectedPath, plan.reason});
    if (!plan.supported) {
        state.path = plan.reason;
        return;
    }
    // The converter reports both whether it converted and under which path, so a supported plan
    // can still end with converted false.
    const CudaConversionOutcome outcome = convertCudaFrame(
        context.source, context.filterGraphCaches[cudaFilterGraphCache], context.request.timings, frame, &request);
    state.converted = outcome.converted != 0;
    state.path = outcome.path;
}

// The plan decides; a supported plan runs on a slot of the Direct3D 11 converter pool.
void convertD3D11(ConversionContext& context, const FrameRequest& request, const AVFrame* frame, DispatchState& state) {
    const D3D11ConversionPlan plan = planD3D11Conversion(context.source, frame, &request);
    recordGpuConvertCapability(context.request, {plan.supported, plan.path, plan.fallbackReason});
    if (!plan.supported) {
        state.path = plan.fallbackReason;
        return;
    }
    const D3D11PathOutcome outcome = convertD3D11Frame(plan, frame, request);
    state.converted = outcome.converted;
    // The outcome is local to this function; its path is copied into the state before a pointer to
    // it is taken.
    state.pathText = outcome.path;
    state.path = state.pathText.c_str();
}

// True when the frame is declined whatever its backend, with the reason already recorded. The null
// check has to stay first, since the later checks read the request and the frame.
bool rejectedBeforeBackend(ConversionContext& context, const FrameRequest* request, const AVFrame* frame,
                           DispatchState& state) {
    if (frame == nullptr || request == nullptr) {
        reject(context.request, state, "direct_convert_invalid_request");
        return true;
    }
    // Only BT.709 or an unspecified matrix goes on to the GPU. A request for BT.2020 output, for
    // example, is declined here and left to the CPU path.
    if (request->colourMatrix != AVCOL_SPC_BT709 && request->colourMatrix != AVCOL_SPC_UNSPECIFIED) {
        reject(context.request, state, "explicit_output_matrix_cpu_fallback");
        return true;
    }
    if (!gpuConvertEnabledForDispatch()) {
        reject(context.request, state, "gpu_convert_disabled");
        return true;
    }
    // Only the recommended mode asks this: the stream with its backend must be admitted, and the
    // output format must be natural for it. In other modes the backend's own plan decides.
    if (effectiveGpuDecodeMode(context.options) == gpuDecodeModeRecommended) {
        const GpuRecommendationStreamInfo info =
            hardwareBackendForPixelFormat(context.source, static_cast<AVPixelFormat>(frame->format));
        if (!evaluateBetaGpuRecommendation(info).admitted ||
            !isNaturalGpuOutput(info, static_cast<ZelPixelFormat>(request->format))) {
            reject(context.request, state, "beta_policy_output_not_recommended");
            return true;
        }
    }
    return false;
}

void runBackend(ConversionContext& context, const FrameRequest& request, const AVFrame* frame, DispatchState& state) {
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // Asked only for Vulkan and for formats without a converter here. CUDA and Direct3D 11 frames
    // go to their planners at any size.
    const bool sameSize = frame->width == request.width && frame->height == request.height;
    switch (format) {
        case AV_PIX_FMT_CUDA: convertCuda(context, request, frame, state); return;
        case AV_PIX_FMT_VIDEOTOOLBOX:
            recordGpuConvertCapability(context.request, {0, "videotoolbox_unavailable", "videotoolbox_unavailable"});
            state.path = "videotoolbox_unavailable";
            return;
        case AV_PIX_FMT_D3D11: convertD3D11(context, request, frame, state); return;
        case AV_PIX_FMT_VULKAN:
            if (!sameSize) {
                reject(context.request, state, "direct_convert_scaled_disabled");
                return;
            }
            convertVulkan(context, request, frame, state);
            return;
        default:
            if (!sameSize) {
                reject(context.request, state, "direct_convert_scaled_disabled");
                return;
            }
            state.path = markDirectConvertUnavailable(context.request, "cpu_unknown_hw_sidecar").path;
            return;
    }
}

// At most one line for each log record. The flag is set before the tag and the log level are
// looked at, so a first call without a tag uses up the line.
void logBenchmarkLine(DecoderLogOnce& logs, const FrameRequest* request, const char* path) {
    if (logs.benchmarkLineLogged) return;
    logs.benchmarkLineLogged = 1;
    const std::string& tag = benchmarkRunTag();
    if (tag.empty() || !zlog::accepts(zlog::info)) return;
    ZEL_LOG_FN(zlog::info, "tryConvertMatchingHardwareFrame",
               "[AEBENCH] tag={} phase=convert convert_path={} dest_pix_fmt={} matched_hw_frame={} gpu_convert_requested={}",
               tag, path != nullptr ? path : "", request != nullptr ? request->format : 0, 1,
               gpuConvertEnabledForDispatch() ? 1 : 0);
}

}  // namespace

bool gpuConvertEnabledForDispatch() {
    // A local static is initialised once, also when several threads arrive together; changing the
    // variables after the first call has no effect. When both are set, the value of
    // ZELKOR_GPU_BGRA is not looked at.
    static const bool enabled = [] {
        if (!getEnvString("ZELKOR_GPU_CONVERT").empty()) return envFlagEnabled("ZELKOR_GPU_CONVERT");
        if (!getEnvString("ZELKOR_GPU_BGRA").empty()) return envFlagEnabled("ZELKOR_GPU_BGRA");
        return true;
    }();
    return enabled;
}

// Null texts are stored as empty ones. An empty fallback reason matters later:
// tryConvertMatchingHardwareFrame fills it with the path when nothing was converted.
void recordGpuConvertCapability(FrameRequestStatus& status, const GpuConvertCapability& capability) {
    status.directConvertCapability = capability.supported ? "supported" : "unsupported";
    status.directConvertExpectedPath = capability.expectedPath != nullptr ? capability.expectedPath : "";
    status.directConvertFallbackReason = capability.reason != nullptr ? capability.reason : "";
}

// The returned path is the reason pointer itself, not a copy, so the text must live as long as the
// outcome is used.
DirectConvertOutcome markDirectConvertUnavailable(FrameRequestStatus& status, const char* reason) {
    const char* r = reason != nullptr ? reason : "direct_convert_unavailable";
    recordGpuConvertCapability(status, {0, r, r});
    return {0, r};
}

GpuRecommendationStreamInfo hardwareBackendForPixelFormat(const ConversionSource& picture, AVPixelFormat format) {
    return makeGpuRecommendationStreamInfo(picture.stream, backendNameFor(format));
}

NrResult tryConvertMatchingHardwareFrame(ConversionContext context, const FrameRequest* request,
                                         const AVFrame* hardwareFrame, std::uint8_t* converted, std::string* path) {
    DispatchState state;
    if (!rejectedBeforeBackend(context, request, hardwareFrame, state))
        runBackend(context, *request, hardwareFrame, state);
    // Copied while the state is alive, since its path may point into its own pathText.
    if (path != nullptr) *path = state.path != nullptr ? state.path : "";
    if (converted != nullptr) *converted = state.converted ? 1 : 0;
    FrameRequestStatus& status = context.request;
    // Success leaves no reason behind. A failure after a supported plan has none yet and takes the
    // path: with the Vulkan filter missing for BGRA, the capability was recorded with an empty
    // reason, which becomes "vulkan_filter_missing".
    if (state.converted) status.directConvertFallbackReason.clear();
    else if (status.directConvertFallbackReason.empty())
        status.directConvertFallbackReason = state.path != nullptr ? state.path : "direct_convert_not_converted";
    logBenchmarkLine(context.logs, request, state.path);
    return NrResult();
}
