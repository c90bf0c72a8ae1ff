#pragma once
// The Vulkan conversion graph of a file: buffer -> scale_vulkan -> hwdownload -> format (the
// frames' software format) -> format (the output format) -> buffersink, built once per key and
// kept in the converting object's Vulkan filter-graph cache. The conversion FFmpeg inserts between the two
// formats reads the source in the range the frame is sent with and writes the request's range.
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct AVFrame;
struct ConversionSource;
struct FilterGraphCache;
struct FrameRequest;

// Why the graph cannot give the request's range, or null when it can: frames whose software format
// is already yuv420p pass to a yuv420p output unconverted, so their range must be the request's.
// The picture gives the frames context and colour the frame lacks.
const char* vulkanGraphRangeRefusal(const ConversionSource& picture, const AVFrame* frame, const FrameRequest& request,
                                    AVPixelFormat output);
// 0 when the current entry of the Vulkan cache `graphs` holds the graph for this frame, request
// and output format; AVERROR_FILTER_NOT_FOUND when a filter is missing; another negative code on
// failure.
int ensureGraph(const ConversionSource& picture, FilterGraphCache& graphs, const AVFrame* frame,
                const FrameRequest& request, AVPixelFormat output);
// Frees the slot's graph and frame and empties the current entry; a negative slot does nothing.
void eraseVulkanGraphSlot(FilterGraphCache& graphs, std::int32_t slot);
