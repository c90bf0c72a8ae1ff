#pragma once
// A per-file cache of built FFmpeg filter graphs, keyed by everything that shapes a graph. Each
// file keeps two: the CUDA scaling graphs and the Vulkan graphs. At most 4 graphs per cache.
#include <cstdint>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;
struct AVHWFramesContext;

struct FilterGraphSlot {
    AVFilterGraph* graph = nullptr;  // owned
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    AVFrame* frame = nullptr;  // output frame reused for every conversion with this graph; owned
    std::int32_t sourceWidth = 0, sourceHeight = 0;
    std::int32_t outputWidth = 0, outputHeight = 0;
    std::int32_t outputFormat = -1;    // AVPixelFormat
    std::int32_t softwareFormat = -1;  // AVPixelFormat of the frames context
    const AVHWFramesContext* framesContext = nullptr;  // identity only, not owned
    std::int32_t aspectNum = 0, aspectDen = 1;
    std::int32_t colorSpace = 2;
    std::int32_t colorRange = 0;
    std::int32_t outputRange = 0;  // AVColorRange the graph's format conversion writes; 0 when not set
    std::int32_t alphaMode = 0;
    std::uint64_t lastUse = 0;
};

struct FilterGraphCache {
    FilterGraphSlot current;  // mirrors the current slot; owns nothing
    std::int32_t currentIndex = -1;
    std::uint64_t useCounter = 0;
    std::uint64_t buildCount = 0;  // graphs built over the cache's life
    std::vector<FilterGraphSlot> slots;
};

inline constexpr int cudaFilterGraphCache = 0;
inline constexpr int vulkanFilterGraphCache = 1;
inline constexpr std::size_t maxFilterGraphsPerCache = 4;

// True when both slots carry the same key (sizes, formats, frames context, aspect, colour, output
// range, alpha).
bool sameFilterGraphKey(const FilterGraphSlot& a, const FilterGraphSlot& b);
void markFilterGraphSlotUsed(FilterGraphCache& cache, std::int32_t index);
// Where a cached graph answers the key: the current one, another slot, or none.
enum class FilterGraphLookup { current, slot, miss };
// Finds the graph for the key and marks it used (the current one first, then every slot).
FilterGraphLookup useCachedFilterGraph(FilterGraphCache& cache, const FilterGraphSlot& key);
// Takes a newly built graph into the cache as the current one and evicts above 4 slots.
void addBuiltFilterGraph(FilterGraphCache& cache, const FilterGraphSlot& built);
// Above 4 slots, frees the least recently used slot that is not current.
void evictLeastRecentlyUsedGraph(FilterGraphCache& cache);
// Frees the slot at the index and resets the current entry; an index outside the slots does nothing.
void eraseFilterGraphSlot(FilterGraphCache& cache, std::int32_t index);
// Frees every graph the cache holds and returns it to empty; the use counter keeps counting.
void clearFilterGraphCache(FilterGraphCache& cache);
