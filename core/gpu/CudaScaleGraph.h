#pragma once
// The CUDA scaling graph of a file: buffer -> scale_cuda -> buffersink on CUDA frames, keeping the
// frames' software format, built once per key and kept in the converting object's CUDA filter-graph
// cache.
#include <cstdint>

struct AVFrame;
struct ConversionSource;
struct FilterGraphCache;
struct FrameRequest;

// 0 when the current entry of the CUDA cache scaleGraphs holds the graph that scales this frame to
// the request's size; AVERROR_FILTER_NOT_FOUND when a filter is missing; another negative code on
// failure. The picture gives the frames context and device when the frame lacks them.
int ensureCudaScaleGraph(const ConversionSource& picture, FilterGraphCache& scaleGraphs, const AVFrame* source,
                         const FrameRequest* request, std::int32_t sourceSoftwareFormat);
// Frees the slot's graph and output frame and empties the current entry; an index outside the
// slots does nothing.
void eraseCudaScaleGraphSlot(FilterGraphCache& scaleGraphs, std::int32_t index);
