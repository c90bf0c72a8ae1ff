#include "gpu/FilterGraphCache.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

void clearFilterGraphCache(FilterGraphCache& cache) {
    for (FilterGraphCacheSlot& slot : cache.slots) {
        avfilter_graph_free(&slot.graph);
        av_frame_free(&slot.outputFrame);
    }
    cache.slots.clear();
    cache.current = -1;
}
