/*
 * Finds or builds the FFmpeg filter graph that resizes CUDA frames on the device.
 * ensureCudaScaleGraph resolves the frames context, derives a key from the picture, frame and
 * request, and asks the cache for a match; only on a miss does it build the filters, link and
 * configure them, and hand the finished graph to the cache. The same FilterGraphSlot value serves
 * as the lookup key and then as the new cache entry. A graph that fails part-way is freed here and
 * never reaches the cache.
 */
#include "gpu/CudaScaleGraph.h"

#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/GpuConvertEligibility.h"

namespace {

// Returns a borrowed reference, so callers take their own with av_buffer_ref before storing it.
// The frame's own context wins over the decoder's; the result is null when neither exists.
AVBufferRef* framesContextRef(const ConversionSource& picture, const AVFrame* source) {
    if (source->hw_frames_ctx != nullptr) return source->hw_frames_ctx;
    return picture.codecContext != nullptr ? picture.codecContext->hw_frames_ctx : nullptr;
}

FilterGraphSlot graphKey(const ConversionSource& picture, const AVFrame* source, const FrameRequest* request,
                         std::int32_t softwareFormat, const AVBufferRef* framesRef) {
    FilterGraphSlot key;
    key.sourceWidth = source->width;
    key.sourceHeight = source->height;
    key.outputWidth = request->width;
    key.outputHeight = request->height;
    // Output and source formats are the same value because the graph changes only the size: NV12
    // stays NV12 and P010 stays P010.
    key.outputFormat = softwareFormat;
    key.softwareFormat = softwareFormat;
    // The context is identified by address. A built graph holds its own reference to the context
    // through its buffer source, so the address cannot be reused for another context while that
    // graph lives.
    key.framesContext = reinterpret_cast<const AVHWFramesContext*>(framesRef->data);
    // A denominator of 0 cannot form a ratio, so 0/0 becomes 1:1, while 4/3 is kept as it is.
    const bool aspect = source->sample_aspect_ratio.den > 0;
    key.aspectNum = aspect ? source->sample_aspect_ratio.num : 1;
    key.aspectDen = aspect ? source->sample_aspect_ratio.den : 1;
    // Colour space and range take part in the key only; buildGraph passes neither of them to a
    // filter.
    key.colorSpace = resolveFrameColorSpace(picture, source);
    key.colorRange = resolveOutputColorRange(picture, source, request);
    return key;
}

void logCacheEvent(const char* event, const FilterGraphSlot& key, std::size_t size) {
    if (!perfVerboseEnabled()) return;
    ZEL_LOG_FN(zlog::info, "ensureCudaScaleGraph", "[PERF] cuda scale graph cache {} source={}x{} dest={}x{} sw_format={} cache_size={}",
               event, key.sourceWidth, key.sourceHeight, key.outputWidth, key.outputHeight, key.softwareFormat, size);
}

// Logs a failed build step at debug severity and passes the error on.
int failed(const char* what, int error) {
    ZEL_LOG_FN(zlog::debug, "ensureCudaScaleGraph", "[PERF] cuda scale graph {} failed err={} ({})", what, error,
               avErrorToString(error));
    return error;
}

// Both pointers belong to the graph and become invalid once avfilter_graph_free runs on it.
struct GraphParts {
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

int createSource(AVFilterGraph* graph, const AVFrame* frame, const FilterGraphSlot& key, AVBufferRef* framesRef,
                 GraphParts& parts) {
    // The filter is allocated but not yet initialised, because the hardware frames context has to
    // be set between allocation and avfilter_init_dict. The one-step avfilter_graph_create_filter
    // used for the other filters leaves no room for that.
    parts.source = avfilter_graph_alloc_filter(graph, avfilter_get_by_name("buffer"), "cuda_src");
    if (parts.source == nullptr) return AVERROR(ENOMEM);
    AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
    if (parameters == nullptr) return AVERROR(ENOMEM);
    // The pixel format says only that frames live in CUDA memory; the layout inside, such as NV12,
    // comes from the frames context.
    parameters->format = AV_PIX_FMT_CUDA;
    parameters->width = frame->width;
    parameters->height = frame->height;
    parameters->time_base = AVRational{1, 1};
    parameters->sample_aspect_ratio = AVRational{key.aspectNum, key.aspectDen};
    // av_buffersrc_parameters_set takes its own reference, so this temporary one is dropped below
    // on success and failure alike. av_free releases only the struct and would leak the reference
    // if the unref were skipped.
    parameters->hw_frames_ctx = av_buffer_ref(framesRef);
    int result = parameters->hw_frames_ctx != nullptr ? av_buffersrc_parameters_set(parts.source, parameters)
                                                      : AVERROR(ENOMEM);
    av_buffer_unref(&parameters->hw_frames_ctx);
    av_free(parameters);
    if (result < 0) return failed("set buffersrc params", result);
    result = avfilter_init_dict(parts.source, nullptr);
    return result < 0 ? failed("init buffer", result) : 0;
}

// On an error the filters created so far stay in the graph, and the caller must free it.
int buildGraph(const ConversionSource& picture, AVFilterGraph* graph, const AVFrame* frame, const FilterGraphSlot& key,
               AVBufferRef* framesRef, GraphParts& parts) {
    int result = createSource(graph, frame, key, framesRef, parts);
    if (result < 0) return result;
    const char* softwareName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(key.softwareFormat));
    if (softwareName == nullptr) return AVERROR(EINVAL);

    char args[160];
    // Halving a 1920x1080 NV12 frame gives "w=960:h=540:format=nv12:passthrough=0". With
    // passthrough off, scale_cuda produces a new frame even when size and format already match,
    // instead of handing on the input.
    std::snprintf(args, sizeof(args), "w=%d:h=%d:format=%s:passthrough=0", key.outputWidth, key.outputHeight,
                  softwareName);
    AVFilterContext* scale = nullptr;
    result = avfilter_graph_create_filter(&scale, avfilter_get_by_name("scale_cuda"), "cuda_scale", args, nullptr, graph);
    if (result < 0) {
        ZEL_LOG_FN(zlog::debug, "ensureCudaScaleGraph", "[PERF] cuda scale graph create scale_cuda failed err={} ({}) args={}",
                   result, avErrorToString(result), args);
        return result;
    }
    // The filter owns this new reference and drops it when it is freed. It has to be in place
    // before avfilter_graph_config below.
    if (picture.deviceRef != nullptr) scale->hw_device_ctx = av_buffer_ref(picture.deviceRef);
    result = avfilter_graph_create_filter(&parts.sink, avfilter_get_by_name("buffersink"), "cuda_sink", nullptr,
                                          nullptr, graph);
    if (result < 0) return failed("create buffersink", result);
    // Links come before configuration, since avfilter_graph_config checks the connections and
    // negotiates formats and sizes along them.
    if ((result = avfilter_link(parts.source, 0, scale, 0)) < 0) return failed("link buffer->scale", result);
    if ((result = avfilter_link(scale, 0, parts.sink, 0)) < 0) return failed("link scale->sink", result);
    if ((result = avfilter_graph_config(graph, nullptr)) < 0) return failed("config", result);
    return 0;
}

// Checked before building so that an FFmpeg build without scale_cuda yields
// AVERROR_FILTER_NOT_FOUND rather than a general creation error.
bool filtersAvailable() {
    for (const char* name : {"buffer", "scale_cuda", "buffersink"})
        if (avfilter_get_by_name(name) == nullptr) return false;
    return true;
}

}  // namespace

int ensureCudaScaleGraph(const ConversionSource& picture, FilterGraphCache& cache, const AVFrame* source,
                         const FrameRequest* request, std::int32_t sourceSoftwareFormat) {
    if (source == nullptr || request == nullptr) return AVERROR(EINVAL);
    AVBufferRef* framesRef = framesContextRef(picture, source);
    // graphKey reads framesRef->data without a check of its own, so both pointers are tested
    // first.
    if (framesRef == nullptr || framesRef->data == nullptr) return AVERROR(EINVAL);
    FilterGraphSlot key = graphKey(picture, source, request, sourceSoftwareFormat, framesRef);

    const FilterGraphLookup found = useCachedFilterGraph(cache, key);
    if (found == FilterGraphLookup::slot) logCacheEvent("hit", key, cache.slots.size());
    // Any result other than a miss means a usable graph is already there; only a slot hit is
    // logged.
    if (found != FilterGraphLookup::miss) return 0;

    AVFilterGraph* graph = avfilter_graph_alloc();
    if (graph == nullptr) return AVERROR(ENOMEM);
    if (!filtersAvailable()) {
        avfilter_graph_free(&graph);
        return AVERROR_FILTER_NOT_FOUND;
    }
    GraphParts parts;
    int result = buildGraph(picture, graph, source, key, framesRef, parts);
    // The output frame is allocated only after a successful build, so the failure branch below has
    // just the graph to free, which takes its filters with it.
    if (result >= 0 && (key.frame = av_frame_alloc()) == nullptr) result = AVERROR(ENOMEM);
    if (result < 0) {
        avfilter_graph_free(&graph);
        return result;
    }
    key.graph = graph;
    key.source = parts.source;
    key.sink = parts.sink;
    // From here the cache owns the graph and frame, so neither is freed in this function.
    addBuiltFilterGraph(cache, key);
    logCacheEvent("build", key, cache.slots.size());
    return 0;
}

void eraseCudaScaleGraphSlot(FilterGraphCache& scaleGraphs, std::int32_t index) {
    eraseFilterGraphSlot(scaleGraphs, index);
}
