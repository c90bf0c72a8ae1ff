#pragma once
// A per-file cache of FFmpeg filter graphs used by the GPU scaling paths.
#include <cstdint>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

struct FilterGraphCacheSlot {
    AVFilterGraph* graph = nullptr;  // owned
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* outputFrame = nullptr;  // owned
    std::int32_t sourceWidth = 0, sourceHeight = 0, outputWidth = 0, outputHeight = 0;
    std::int32_t outputFormat = -1;
};

struct FilterGraphCache {
    std::vector<FilterGraphCacheSlot> slots;
    std::int32_t current = -1;
};

// Frees every graph the cache holds and returns it to empty.
void clearFilterGraphCache(FilterGraphCache& cache);
