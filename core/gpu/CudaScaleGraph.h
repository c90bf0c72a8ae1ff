#pragma once
// The CUDA scaling graph of a file: buffer -> scale_cuda -> buffersink on CUDA frames, keeping the
// frames' software format, built once per key and kept in the file's CUDA filter-graph cache.
#include <cstdint>

struct AVFrame;
struct FrameRequest;
struct VideoDecoderState;

// 0 when the CUDA cache's current entry holds the graph that scales this frame to the request's
// size; AVERROR_FILTER_NOT_FOUND when a filter is missing; another negative code on failure.
int ensureCudaScaleGraph(VideoDecoderState& video, const AVFrame* source, const FrameRequest* request,
                         std::int32_t sourceSoftwareFormat);
// Frees the slot's graph and output frame and empties the current entry; an index outside the
// slots does nothing.
void eraseCudaScaleGraphSlot(VideoDecoderState& video, std::int32_t index);
