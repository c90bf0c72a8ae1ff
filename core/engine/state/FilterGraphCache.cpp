/*
 * Keeps built filter graphs in a small list of slots, with a copy of the slot in use so that
 * consecutive frames with the same key skip the scan. A lookup that misses leaves the cache
 * unchanged; the built graph then comes in through addBuiltFilterGraph, which makes it current
 * before evicting. The slots own the graphs and frames, while the copy holds the same pointers, so
 * freeing the current slot must also reset the copy.
 */
#include "engine/state/FilterGraphCache.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace {

void freeSlot(FilterGraphSlot& slot) {
    // Frees the source and sink contexts too, since they belong to the graph.
    avfilter_graph_free(&slot.graph);
    av_frame_free(&slot.frame);
}

void resetCurrent(FilterGraphCache& cache) {
    cache.current = FilterGraphSlot{};
    cache.currentIndex = -1;
}

}  // namespace

bool sameFilterGraphKey(const FilterGraphSlot& a, const FilterGraphSlot& b) {
    return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight && a.outputWidth == b.outputWidth &&
           a.outputHeight == b.outputHeight && a.outputFormat == b.outputFormat &&
           a.softwareFormat == b.softwareFormat && a.framesContext == b.framesContext && a.aspectNum == b.aspectNum &&
           a.aspectDen == b.aspectDen && a.colorSpace == b.colorSpace && a.colorRange == b.colorRange &&
           a.outputRange == b.outputRange && a.alphaMode == b.alphaMode;
}

void markFilterGraphSlotUsed(FilterGraphCache& cache, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cache.slots.size()) return;
    // The counter is raised before it is stored, so a used slot ranks above the 0 of a new one.
    cache.slots[index].lastUse = ++cache.useCounter;
    cache.current = cache.slots[index];
    cache.currentIndex = index;
}

FilterGraphLookup useCachedFilterGraph(FilterGraphCache& cache, const FilterGraphSlot& key) {
    if (cache.current.graph != nullptr && sameFilterGraphKey(cache.current, key)) {
        ++cache.useCounter;
        // Eviction compares the slots' own lastUse, so the stamp goes to the slot and not to the
        // copy.
        if (cache.currentIndex >= 0 && static_cast<std::size_t>(cache.currentIndex) < cache.slots.size())
            cache.slots[cache.currentIndex].lastUse = cache.useCounter;
        return FilterGraphLookup::current;
    }
    for (std::size_t i = 0; i < cache.slots.size(); ++i) {
        if (cache.slots[i].graph != nullptr && sameFilterGraphKey(cache.slots[i], key)) {
            markFilterGraphSlotUsed(cache, static_cast<std::int32_t>(i));
            return FilterGraphLookup::slot;
        }
    }
    return FilterGraphLookup::miss;
}

void addBuiltFilterGraph(FilterGraphCache& cache, const FilterGraphSlot& built) {
    cache.slots.push_back(built);
    cache.slots.back().lastUse = 0;
    ++cache.buildCount;
    markFilterGraphSlotUsed(cache, static_cast<std::int32_t>(cache.slots.size() - 1));
    evictLeastRecentlyUsedGraph(cache);
}

void evictLeastRecentlyUsedGraph(FilterGraphCache& cache) {
    if (cache.slots.size() <= maxFilterGraphsPerCache) return;
    std::int32_t victim = -1;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(cache.slots.size()); ++i) {
        // The current slot is skipped because the copy still points at its graph and frame.
        if (i == cache.currentIndex) continue;
        if (victim < 0 || cache.slots[i].lastUse < cache.slots[victim].lastUse) victim = i;
    }
    if (victim < 0) return;
    freeSlot(cache.slots[victim]);
    cache.slots.erase(cache.slots.begin() + victim);
    // Erasing shifts later slots down by one: with slot 4 current and slot 1 evicted, the current
    // index becomes 3.
    if (cache.currentIndex > victim) --cache.currentIndex;
}

void eraseFilterGraphSlot(FilterGraphCache& cache, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cache.slots.size()) return;
    freeSlot(cache.slots[index]);
    cache.slots.erase(cache.slots.begin() + index);
    // Resets the copy whichever slot was erased, as its index may have shifted; a surviving graph
    // is found again by the scan.
    resetCurrent(cache);
}

void clearFilterGraphCache(FilterGraphCache& cache) {
    for (FilterGraphSlot& slot : cache.slots) freeSlot(slot);
    cache.slots.clear();
    resetCurrent(cache);
}
