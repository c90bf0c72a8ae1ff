/*
 * Keeps decoded frames of all files in one ring of entries behind a mutex. Storing swaps frame
 * pointers between a decoder slot and the next unlocked entry after the cursor, so no picture data
 * is copied. Lookups return a handle that raises the entry's lock count, which keeps the entry
 * from being replaced by a store. Dropping the handle lowers the count and retries a resize that
 * locked entries may have held up.
 */
#include "engine/decode/GlobalFrameCache.h"

#include <cstdlib>
#include <limits>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "engine/file/FfmpegMemoryUsage.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

std::int64_t cachedFrameTimestamp(const AVFrame* frame) {
    return frameTimestampWithSource(frame).timestamp;
}

// The target must lie in the range, and one more condition must hold: both timestamps convert to
// the same frame index, the range is verified, or the frame may stand for later times (forward)
// and the target is not before it. The frame's timestamp is converted with the target's own
// conversion so that the two indexes are comparable.
bool presents(std::int64_t frameTs, TimestampRange range, bool verified, bool forward, const TimestampConversion& target) {
    if (frameTs == AV_NOPTS_VALUE || target.value == AV_NOPTS_VALUE) return false;
    TimestampConversion frameConversion = target;
    frameConversion.value = frameTs;
    const std::int64_t targetIndex = timestampToFrameWith(target);
    const std::int64_t frameIndex = timestampToFrameWith(frameConversion);
    if (targetIndex == AV_NOPTS_VALUE || frameIndex == AV_NOPTS_VALUE) return false;
    if (!rangeContains(range, target.value)) return false;
    return targetIndex == frameIndex || verified || (forward && target.value >= frameTs);
}

void freeEntryFrames(FrameCacheEntry& entry) {
    av_frame_free(&entry.frame);
    av_frame_free(&entry.sidecar);
}

// Also resets the lock count and generation, so a handle still out for this entry finds no match
// when it is released and cannot lower the count of a later frame.
void makeFree(FrameCacheEntry& entry) {
    freeEntryFrames(entry);
    entry = FrameCacheEntry{};
}

bool anyEntryLocked(const GlobalFrameCache& cache) {
    for (const FrameCacheEntry& entry : cache.entries)
        if (entry.lockCount > 0) return true;
    return false;
}

// The caller holds the cache mutex. Locks on one entry add up, and the entry becomes replaceable
// again when the last handle is gone.
FrameCacheLockHandle lockEntry(FrameCacheEntry& entry, std::int32_t owner) {
    ++entry.lockCount;
    return FrameCacheLockHandle(new FrameCacheLock{entry.generation, owner, &entry});
}

}  // namespace

bool FrameCacheEntry::presentsTimestamp(const TimestampConversion& target) const {
    return presents(framePresentationTimestamp(frame), accurate, verified, forward, target);
}

bool verifyPresentationInRange(FrameTimestamp frameTimestamp, TimestampRange range, bool verified, bool forward,
                               const TimestampConversion& target) {
    // Checked first, so a timestamp of another kind is refused even when the range contains the
    // target.
    if (!isPresentationTimestamp(frameTimestamp)) return false;
    return presents(frameTimestamp.timestamp, range, verified, forward, target);
}

GlobalFrameCache::~GlobalFrameCache() {
    std::lock_guard<std::mutex> lock(mutex);
    for (FrameCacheEntry& entry : entries) freeEntryFrames(entry);
    entries.clear();
}

GlobalFrameCache& globalFrameCache() {
    // Never destroyed: decoding threads may still store and look up frames while exit-time
    // destructors run.
    static GlobalFrameCache& cache = *new GlobalFrameCache;
    return cache;
}

void resizeFrameCache() {
    GlobalFrameCache& cache = globalFrameCache();
    // A disabled cache has a target of zero, so the next resize without locks frees its entries.
    const std::size_t target = cache.enabled ? cache.capacity : 0;
    if (target == 0 && cache.entries.empty()) return;
    // Handles keep raw pointers into the vector, and a resize could move or destroy what they
    // point to. The resize is tried again on the next store or unlock.
    if (anyEntryLocked(cache)) return;
    if (cache.entries.size() < target) cache.entries.resize(target);
    if (cache.entries.size() > target) {
        // Entries have no destructor that frees their frames, so dropping them from the vector
        // without this would leak.
        for (std::size_t i = target; i < cache.entries.size(); ++i) freeEntryFrames(cache.entries[i]);
        cache.entries.resize(target);
    }
    // Keeps the cursor inside a shrunken ring: with 4 entries left, cursor 7 becomes 3.
    if (cache.entries.empty()) cache.cursor = 0;
    else if (cache.cursor >= cache.entries.size()) cache.cursor %= cache.entries.size();
}

void storeFrameInCache(std::int32_t nrFileId, DecodedFrameSlot& slot) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // Direct3D 11 frames are not cached; the slot keeps its frame.
    if (slot.frame != nullptr && slot.frame->format == AV_PIX_FMT_D3D11) return;
    resizeFrameCache();
    if (!cache.enabled) return;
    if (slot.sidecar != nullptr && slot.sidecar->format == AV_PIX_FMT_D3D11) av_frame_unref(slot.sidecar);
    if (slot.frame == nullptr) {
        ZEL_LOG_ERROR("Tried to cache a null frame");
        return;
    }
    if (slot.accurate.end < slot.accurate.start) {
        ZEL_LOG_ERROR("Caching frame with empty accurate range [{}, {}]", slot.accurate.start, slot.accurate.end);
        return;
    }
    const std::int64_t frameTs = cachedFrameTimestamp(slot.frame);
    if (frameTs < slot.accurate.start || frameTs > slot.accurate.end) {
        ZEL_LOG_ERROR("Caching frame outside it's range {} [{}, {}]", frameTs, slot.accurate.start, slot.accurate.end);
        return;
    }
    // Unlike the checks above, this one only logs; the frame is still stored.
    if (slot.fast.end < slot.fast.start)
        ZEL_LOG_ERROR("Caching frame with empty fast range [{}, {}]", slot.fast.start, slot.fast.end);

    // The two sizes differ while a lock holds up a resize. With 10 entries and a capacity lowered
    // to 4, only the first 4 take new frames.
    const std::uint64_t n = std::min<std::uint64_t>(cache.capacity, cache.entries.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        // Starts just after the last stored entry and tries that one last: with n = 4 and cursor 2
        // the order is 3, 0, 1, 2.
        const std::uint64_t index = (cache.cursor + i + 1) % n;
        FrameCacheEntry& entry = cache.entries[index];
        if (entry.lockCount != 0) continue;
        // The old pointers go back to the slot for reuse. They are null when the entry was never
        // filled.
        AVFrame* previousFrame = entry.frame;
        AVFrame* previousSidecar = entry.sidecar;
        entry.frame = slot.frame;
        entry.sidecar = slot.sidecar;
        entry.accurate = slot.accurate;
        entry.verified = slot.verified;
        entry.forward = slot.forward;
        entry.fast = slot.fast;
        entry.owner = nrFileId;
        // Each store gets a new number, which ties a lock to this frame rather than to the
        // position. Zero is skipped because free entries carry it.
        if (++cache.generation == 0) cache.generation = 1;
        entry.generation = cache.generation;
        slot.frame = previousFrame;
        slot.sidecar = previousSidecar;
        cache.cursor = index;
        return;
    }
    ZEL_LOG_WARN("Cache is completely locked");
}

void unlockFrameCacheEntry(FrameCacheLock* handle) {
    if (handle == nullptr) return;
    // A handle with owner -1 touches no entry and is just deleted.
    if (handle->owner != -1) {
        GlobalFrameCache& cache = globalFrameCache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        // Searches by generation instead of following the handle's entry pointer, since the entry
        // may have been erased and refilled after the lock was taken.
        for (FrameCacheEntry& entry : cache.entries) {
            if (entry.lockCount > 0 && entry.generation == handle->generation) {
                --entry.lockCount;
                break;
            }
        }
        resizeFrameCache();
    }
    delete handle;
}

// Ignores the ranges and compares frame timestamps only. On a tie the entry that comes first in
// the vector wins: for target 100, frames at 90 and 110 are equally near. A target without a
// timestamp gives an empty handle.
FrameCacheLockHandle lookupNearestCachedFrame(std::int32_t nrFileId, std::int64_t timestamp) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.enabled || cache.entries.empty()) return {};
    FrameCacheEntry* best = nullptr;
    std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
    for (FrameCacheEntry& entry : cache.entries) {
        if (entry.owner != nrFileId || entry.frame == nullptr || timestamp == AV_NOPTS_VALUE) continue;
        const std::int64_t frameTs = cachedFrameTimestamp(entry.frame);
        if (frameTs == AV_NOPTS_VALUE) continue;
        std::int64_t difference = 0;
        if (__builtin_sub_overflow(frameTs, timestamp, &difference)) continue;
        // The smallest 64-bit value has no positive counterpart, so it is mapped to the largest
        // distance, which can never beat the starting value.
        const std::int64_t distance = difference < 0 ? (difference == std::numeric_limits<std::int64_t>::min()
                                                            ? std::numeric_limits<std::int64_t>::max()
                                                            : -difference)
                                                     : difference;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = &entry;
        }
    }
    return best != nullptr ? lockEntry(*best, nrFileId) : FrameCacheLockHandle();
}

// Returns the first match in vector order, not the nearest one.
FrameCacheLockHandle lookupAccurateCachedFrame(std::int32_t nrFileId, const TimestampConversion& target) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.enabled) return {};
    for (FrameCacheEntry& entry : cache.entries) {
        if (entry.owner == nrFileId && rangeContains(entry.accurate, target.value) && entry.presentsTimestamp(target))
            return lockEntry(entry, nrFileId);
    }
    return {};
}

// The fast range alone decides here; the frame index and the verified flag play no part.
FrameCacheLockHandle lookupFastCachedFrame(std::int32_t nrFileId, std::int64_t target) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.enabled) return {};
    for (FrameCacheEntry& entry : cache.entries)
        if (entry.owner == nrFileId && rangeContains(entry.fast, target)) return lockEntry(entry, nrFileId);
    return {};
}

void eraseCachedFramesOfFile(std::int32_t nrFileId) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (FrameCacheEntry& entry : cache.entries)
        if (entry.owner == nrFileId) makeFree(entry);
}

// An entry goes when its range reaches the timestamp even if its frame lies earlier: a frame at
// 100 with an accurate range up to 139 is freed for timestamp 120.
void eraseCachedFramesOfFileFrom(std::int32_t nrFileId, std::int64_t timestamp) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    for (FrameCacheEntry& entry : cache.entries)
        if (entry.owner == nrFileId && entry.frame != nullptr &&
            (entry.accurate.end >= timestamp || entry.fast.end >= timestamp ||
             cachedFrameTimestamp(entry.frame) >= timestamp))
            makeFree(entry);
}

std::int64_t cachedFrameMemoryOfFile(std::int32_t nrFileId) {
    GlobalFrameCache& cache = globalFrameCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    std::int64_t bytes = 0;
    for (const FrameCacheEntry& entry : cache.entries)
        if (entry.owner == nrFileId) bytes += av_frame_memory_usage(entry.frame) + av_frame_memory_usage(entry.sidecar);
    return bytes;
}
