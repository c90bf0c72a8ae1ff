/*
 * Manages the slots of a filter graph cache: key comparison, use tracking, eviction and release.
 * Each use stamps a slot from a growing counter, and eviction frees the slot with the lowest
 * stamp. The cache also keeps a copy of the current slot beside its index, so whatever removes
 * slots must keep both in step with the vector.
 */
#include "gpu/FilterGraphCache.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

namespace {

void freeSlot(FilterGraphSlot& slot) {
    avfilter_graph_free(&slot.graph);
    av_frame_free(&slot.frame);
}

void resetCurrent(FilterGraphCache& cache) {
    cache.current = FilterGraphSlot{};
    cache.currentIndex = -1;
}

}  // namespace

// Two slots match only if every one of these fields is equal; the graph, the frame and the use
// stamp take no part.
bool sameFilterGraphKey(const FilterGraphSlot& a, const FilterGraphSlot& b) {
    return a.sourceWidth == b.sourceWidth && a.sourceHeight == b.sourceHeight && a.outputWidth == b.outputWidth &&
           a.outputHeight == b.outputHeight && a.outputFormat == b.outputFormat &&
           a.softwareFormat == b.softwareFormat && a.framesContext == b.framesContext && a.aspectNum == b.aspectNum &&
           a.aspectDen == b.aspectDen && a.colorSpace == b.colorSpace && a.colorRange == b.colorRange &&
           a.alphaMode == b.alphaMode;
}

void markFilterGraphSlotUsed(FilterGraphCache& cache, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cache.slots.size()) return;
    // The stamp is written before the copy is taken, so the current copy carries it too.
    cache.slots[index].lastUse = ++cache.useCounter;
    cache.current = cache.slots[index];
    cache.currentIndex = index;
}

void evictLeastRecentlyUsedGraph(FilterGraphCache& cache) {
    if (cache.slots.size() <= maxFilterGraphsPerCache) return;
    std::int32_t victim = -1;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(cache.slots.size()); ++i) {
        // The current slot is passed over even if it is the oldest, because the copy in
        // cache.current shares its pointers.
        if (i == cache.currentIndex) continue;
        if (victim < 0 || cache.slots[i].lastUse < cache.slots[victim].lastUse) victim = i;
    }
    if (victim < 0) return;
    freeSlot(cache.slots[victim]);
    cache.slots.erase(cache.slots.begin() + victim);
    // Erasing moves later slots down by one: with victim 1, a current index of 3 becomes 2.
    if (cache.currentIndex > victim) --cache.currentIndex;
}

void eraseFilterGraphSlot(FilterGraphCache& cache, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= cache.slots.size()) return;
    freeSlot(cache.slots[index]);
    cache.slots.erase(cache.slots.begin() + index);
    // Reset whichever slot was erased, since the copy could hold freed pointers or the index could
    // have shifted.
    resetCurrent(cache);
}

void clearFilterGraphCache(FilterGraphCache& cache) {
    for (FilterGraphSlot& slot : cache.slots) freeSlot(slot);
    cache.slots.clear();
    resetCurrent(cache);
}
