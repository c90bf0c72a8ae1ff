/*
 * Builds small frames and slots for the cache tests, and sets or reads the process-wide cache
 * under its mutex.
 */
#pragma once
// Helpers of the frame cache tests: small real frames and cache configuration.
#include "engine/decode/GlobalFrameCache.h"

inline AVFrame* makeCacheFrame(std::int64_t pts, int format = AV_PIX_FMT_YUV420P) {
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = 16;
    frame->height = 16;
    // A D3D11 frame stays without buffers, since av_frame_get_buffer allocates software pictures
    // only.
    if (format != AV_PIX_FMT_D3D11) av_frame_get_buffer(frame, 0);
    frame->pts = pts;
    frame->best_effort_timestamp = pts;
    return frame;
}

inline DecodedFrameSlot makeCacheSlot(std::int64_t pts, int format = AV_PIX_FMT_YUV420P) {
    DecodedFrameSlot slot;
    slot.frame = makeCacheFrame(pts, format);
    // Frames stored 10 apart get adjoining ranges: 100 to 109, then 110 to 119.
    slot.accurate = {pts, pts + 9};
    slot.fast = {pts, pts + 9};
    return slot;
}

// Works on empty slots too, as av_frame_free accepts a null frame.
inline void releaseSlot(DecodedFrameSlot& slot) {
    av_frame_free(&slot.frame);
    av_frame_free(&slot.sidecar);
}

inline void configureFrameCache(bool enabled, std::uint32_t capacity) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.enabled = enabled;
    cache.capacity = capacity;
    // Runs with the mutex held, so it must not lock it again.
    resizeFrameCache();
}

inline std::size_t frameCacheSize() {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return cache.entries.size();
}
