/*
 * Builds and reuses FFmpeg filter graphs that scale a Vulkan frame on the GPU, download it and
 * convert it to the requested pixel format. ensureGraph describes the wanted graph as a key, asks
 * the cache for it and builds on a miss. The chain is buffer, scale_vulkan, hwdownload, two format
 * filters and buffersink; the filters are created first, then linked, then configured. A failing
 * step returns a negative error up to ensureGraph, which frees the partly built graph. The range
 * check is separate and does not touch the cache.
 */
#include "gpu/VulkanFilterGraph.h"

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/hwcontext.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "engine/state/ConversionContext.h"
#include "engine/state/FrameRequest.h"
#include "foundation/EnvSwitches.h"
#include "foundation/Logger.h"
#include "gpu/GpuConvertEligibility.h"

namespace {

// The frame's own frames context is preferred over the decoder's. The result is a borrowed
// pointer, not a new reference, so callers must not release it; it is null when neither has one.
AVBufferRef* framesContextRef(const ConversionSource& picture, const AVFrame* frame) {
    if (frame->hw_frames_ctx != nullptr) return frame->hw_frames_ctx;
    return picture.codecContext != nullptr ? picture.codecContext->hw_frames_ctx : nullptr;
}

// Collects the values a graph is built from, so that the cache can compare them with those of its
// existing graphs. The graph, its end points and its frame are filled in after a successful build.
FilterGraphSlot graphKey(const ConversionSource& picture, const AVFrame* frame, const FrameRequest& request,
                         AVPixelFormat output, const AVHWFramesContext* frames) {
    FilterGraphSlot key;
    key.sourceWidth = frame->width;
    key.sourceHeight = frame->height;
    key.outputWidth = request.width;
    key.outputHeight = request.height;
    key.outputFormat = output;
    key.softwareFormat = frames->sw_format;
    // Kept as a plain pointer for identity; no reference is taken here.
    key.framesContext = frames;
    // A denominator below 1 is not a usable ratio, so it becomes square pixels: 4/0 gives 1/1,
    // while 16/15 stays as it is.
    key.aspectNum = frame->sample_aspect_ratio.den >= 1 ? frame->sample_aspect_ratio.num : 1;
    key.aspectDen = frame->sample_aspect_ratio.den >= 1 ? frame->sample_aspect_ratio.den : 1;
    key.colorSpace = resolveFrameColorSpace(picture, frame);
    key.colorRange = resolveOutputColorRange(picture, frame, &request);
    // A fullRange value other than 1 counts as limited range.
    key.outputRange = request.fullRange == 1 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    return key;
}

void logCacheEvent(const char* event, const FilterGraphSlot& key, std::size_t size) {
    if (!perfVerboseEnabled()) return;
    ZEL_LOG_FN(zlog::info, "ensureGraph", "[PERF] vulkan graph cache {} source={}x{} dest={}x{} output_format={} sw_format={} cache_size={}",
               event, key.sourceWidth, key.sourceHeight, key.outputWidth, key.outputHeight, key.outputFormat,
               key.softwareFormat, size);
}

// Logs a failed build step at debug severity and passes the error on.
int failed(const char* what, int error, const std::string& args = {}) {
    if (args.empty())
        ZEL_LOG_FN(zlog::debug, "ensureGraph", "[PERF] vulkan graph {} failed err={} ({})", what, error, avErrorToString(error));
    else
        ZEL_LOG_FN(zlog::debug, "ensureGraph", "[PERF] vulkan graph {} failed err={} ({}) args={}", what, error,
                   avErrorToString(error), args);
    return error;
}

// Both filters belong to the graph and go away with it; these pointers must not be freed on their
// own.
struct GraphParts {
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
};

// The source is allocated, given its parameters and initialised in separate steps, because a
// hardware format needs the frames context before initialisation. The one-call creation used for
// the other filters would initialise it too early.
int createSource(const ConversionSource& picture, AVFilterGraph* graph, const AVFilter* buffer, const AVFrame* frame,
                 const FilterGraphSlot& key, AVBufferRef* framesRef, GraphParts& parts) {
    parts.source = avfilter_graph_alloc_filter(graph, buffer, "vulkan_src");
    AVBufferSrcParameters* parameters = av_buffersrc_parameters_alloc();
    if (parts.source == nullptr || parameters == nullptr) {
        // Accepts null, so it covers either allocation failing; an allocated source is left to the
        // graph.
        av_free(parameters);
        return AVERROR(ENOMEM);
    }
    parameters->format = AV_PIX_FMT_VULKAN;
    parameters->width = frame->width;
    parameters->height = frame->height;
    // The buffer source refuses to initialise without a positive time base.
    parameters->time_base = AVRational{1, 1};
    parameters->sample_aspect_ratio = AVRational{key.aspectNum, key.aspectDen};
    parameters->hw_frames_ctx = av_buffer_ref(framesRef);
    int result = parameters->hw_frames_ctx != nullptr ? av_buffersrc_parameters_set(parts.source, parameters)
                                                      : AVERROR(ENOMEM);
    // The source took its own reference, so ours is dropped whether or not the call succeeded.
    // av_free releases the structure but not the reference inside it, so this has to come first.
    av_buffer_unref(&parameters->hw_frames_ctx);
    av_free(parameters);
    if (result < 0) return failed("set buffersrc params", result);
    if (perfVerboseEnabled()) {
        ZEL_LOG_FN(zlog::info, "ensureGraph",
                   "[PERF] vulkan buffersrc params format={} width={} height={} sar={}/{} colorspace={} color_range={} alpha_mode={} has_hw_frames_ctx={}",
                   static_cast<int>(AV_PIX_FMT_VULKAN), frame->width, frame->height, key.aspectNum, key.aspectDen,
                   key.colorSpace, key.colorRange, key.alphaMode, 1);
        ZEL_LOG_FN(zlog::info, "ensureGraph", "[PERF] vulkan buffersrc hw_frames_ctx source frame={} codec={}",
                   frame->hw_frames_ctx != nullptr ? 1 : 0,
                   picture.codecContext != nullptr && picture.codecContext->hw_frames_ctx != nullptr ? 1 : 0);
    }
    result = avfilter_init_dict(parts.source, nullptr);
    return result < 0 ? failed("init buffer", result) : 0;
}

// Allocates and initialises a filter in one call. The name is expected to exist, as ensureGraph
// runs filtersAvailable before building; the label in "what" serves the failure log.
int createFilter(AVFilterGraph* graph, const char* filterName, const char* name, const std::string& args,
                 AVFilterContext** out, const char* what, bool logArgs) {
    const int result = avfilter_graph_create_filter(out, avfilter_get_by_name(filterName), name,
                                                    args.empty() ? nullptr : args.c_str(), nullptr, graph);
    return result < 0 ? failed(what, result, logArgs ? args : std::string()) : 0;
}

// The format conversion FFmpeg inserts between the download format and the output format runs
// libswscale as the engine's CPU conversion does: bilinear, from the source's range (the frame's,
// as sent) to the request's.
int configureFormatConversion(AVFilterGraph* graph, const FilterGraphSlot& key) {
    // A full-range request gives "flags=bilinear:out_range=full".
    const std::string options =
        std::string("flags=bilinear:out_range=") + (key.outputRange == AVCOL_RANGE_JPEG ? "full" : "limited");
    // The graph owns this string and frees it with av_free, so it needs an av_strdup copy, not a
    // pointer into the local text. It must be set before the graph is configured, which is when
    // FFmpeg creates the conversion.
    av_freep(&graph->scale_sws_opts);
    graph->scale_sws_opts = av_strdup(options.c_str());
    return graph->scale_sws_opts != nullptr ? 0 : AVERROR(ENOMEM);
}

// On failure the graph is left as it is, because the caller owns and frees it.
int buildGraph(const ConversionSource& picture, AVFilterGraph* graph, const AVFrame* frame, const FilterGraphSlot& key,
               AVBufferRef* framesRef, GraphParts& parts) {
    int result = configureFormatConversion(graph, key);
    if (result < 0) return result;
    result = createSource(picture, graph, avfilter_get_by_name("buffer"), frame, key, framesRef, parts);
    if (result < 0) return result;
    const char* softwareName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(key.softwareFormat));
    const char* outputName = av_get_pix_fmt_name(static_cast<AVPixelFormat>(key.outputFormat));
    // A format number FFmpeg does not know has no name, and appending null to the argument strings
    // below would be undefined.
    if (softwareName == nullptr || outputName == nullptr) return AVERROR(EINVAL);

    AVFilterContext* scale = nullptr;
    // A 1280x720 request gives "w=1280:h=720".
    const std::string scaleArgs = "w=" + std::to_string(key.outputWidth) + ":h=" + std::to_string(key.outputHeight);
    if ((result = createFilter(graph, "scale_vulkan", "vulkan_scale", scaleArgs, &scale, "create scale_vulkan", true)) < 0)
        return result;
    // The filter gets a reference of its own, released together with the graph, so the picture
    // keeps its own.
    if (picture.deviceRef != nullptr) scale->hw_device_ctx = av_buffer_ref(picture.deviceRef);
    AVFilterContext* download = nullptr;
    AVFilterContext* downloadFormat = nullptr;
    AVFilterContext* outputFormat = nullptr;
    if ((result = createFilter(graph, "hwdownload", "vulkan_hwdownload", {}, &download, "create hwdownload", false)) < 0)
        return result;
    // Pins the download to the software format of the hardware frames. The next filter asks for
    // the output format, so that a conversion between the two happens in system memory.
    if ((result = createFilter(graph, "format", "vulkan_download_format", std::string("pix_fmts=") + softwareName,
                               &downloadFormat, "create download format", true)) < 0)
        return result;
    if ((result = createFilter(graph, "format", "vulkan_output_format", std::string("pix_fmts=") + outputName,
                               &outputFormat, "create output format", true)) < 0)
        return result;
    if ((result = createFilter(graph, "buffersink", "vulkan_sink", {}, &parts.sink, "create buffersink", false)) < 0)
        return result;

    const struct {
        AVFilterContext* from;
        AVFilterContext* to;
        const char* what;
    } links[] = {{parts.source, scale, "link buffer->scale"},
                 {scale, download, "link scale->hwdownload"},
                 {download, downloadFormat, "link hwdownload->download_format"},
                 {downloadFormat, outputFormat, "link download_format->output_format"},
                 {outputFormat, parts.sink, "link output_format->buffersink"}};
    for (const auto& link : links) {
        // Joins the first output of one filter to the first input of the next; the label tells the
        // log which pair failed.
        if ((result = avfilter_link(link.from, 0, link.to, 0)) < 0) return failed(link.what, result);
    }
    // Checks the links and negotiates formats, inserting a conversion where two neighbours differ,
    // so it must follow the last link.
    if ((result = avfilter_graph_config(graph, nullptr)) < 0) return failed("config", result);
    return 0;
}

// Tested before building so that an FFmpeg without, say, scale_vulkan gives a clear "filter not
// found" error.
bool filtersAvailable() {
    for (const char* name : {"buffer", "scale_vulkan", "hwdownload", "format", "buffersink"})
        if (avfilter_get_by_name(name) == nullptr) return false;
    return true;
}

}  // namespace

// Returns null when there is no objection. It covers YUV420P to YUV420P alone, where equal formats
// leave no conversion step to change the range. A missing frame or frames context also gives null
// here; ensureGraph rejects those with EINVAL.
const char* vulkanGraphRangeRefusal(const ConversionSource& picture, const AVFrame* frame, const FrameRequest& request,
                                    AVPixelFormat output) {
    if (frame == nullptr || output != AV_PIX_FMT_YUV420P) return nullptr;
    const AVBufferRef* framesRef = framesContextRef(picture, frame);
    if (framesRef == nullptr || framesRef->data == nullptr) return nullptr;
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(framesRef->data);
    if (frames->sw_format != AV_PIX_FMT_YUV420P) return nullptr;
    const std::int32_t range = resolveOutputColorRange(picture, frame, &request);
    // A full-range source with fullRange 0 is refused, as is a source whose range is neither of
    // the two.
    const bool agrees = (range == AVCOL_RANGE_JPEG && request.fullRange == 1) ||
                        (range == AVCOL_RANGE_MPEG && request.fullRange == 0);
    return agrees ? nullptr : "vulkan_yuv420p_range_fallback";
}

// Returns 0 once the cache has a graph for this frame and request, else a negative FFmpeg error
// with no graph added.
int ensureGraph(const ConversionSource& picture, FilterGraphCache& cache, const AVFrame* frame,
                const FrameRequest& request, AVPixelFormat output) {
    if (frame == nullptr) return AVERROR(EINVAL);
    AVBufferRef* framesRef = framesContextRef(picture, frame);
    if (framesRef == nullptr || framesRef->data == nullptr) return AVERROR(EINVAL);
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(framesRef->data);
    FilterGraphSlot key = graphKey(picture, frame, request, output, frames);

    const FilterGraphLookup found = useCachedFilterGraph(cache, key);
    if (found == FilterGraphLookup::slot) logCacheEvent("hit", key, cache.slots.size());
    // A result other than a miss means a usable graph is at hand; the hit line above is logged for
    // a slot match alone.
    if (found != FilterGraphLookup::miss) return 0;

    AVFilterGraph* graph = avfilter_graph_alloc();
    if (graph == nullptr) return AVERROR(ENOMEM);
    if (!filtersAvailable()) {
        avfilter_graph_free(&graph);
        return AVERROR_FILTER_NOT_FOUND;
    }
    GraphParts parts;
    int result = buildGraph(picture, graph, frame, key, framesRef, parts);
    // The frame is allocated last, after a successful build, so the failure path below has just
    // the graph to free.
    if (result >= 0 && (key.frame = av_frame_alloc()) == nullptr) result = AVERROR(ENOMEM);
    if (result < 0) {
        // Frees the filters with it, including those that parts points to.
        avfilter_graph_free(&graph);
        return result;
    }
    key.graph = graph;
    key.source = parts.source;
    key.sink = parts.sink;
    // From here the cache entry carries the graph and the frame, and this function must not free
    // them.
    addBuiltFilterGraph(cache, key);
    logCacheEvent("build", key, cache.slots.size());
    return 0;
}

void eraseVulkanGraphSlot(FilterGraphCache& graphs, std::int32_t slot) {
    // A negative slot stands for no graph, so there is nothing to erase.
    if (slot < 0) return;
    eraseFilterGraphSlot(graphs, slot);
}
