#pragma once
// The process-wide cache of decoded frames shared by all decoding objects. Frames that leave a
// file's decoder slots go here; replacement is cyclic and skips entries that a FrameCacheLock holds.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/state/TimestampRange.h"

struct TimestampConversion;

struct FrameCacheEntry {
    AVFrame* frame = nullptr;    // owned
    AVFrame* sidecar = nullptr;  // owned
    TimestampRange accurate;
    std::uint8_t verified = 0;
    std::uint8_t forward = 0;
    TimestampRange fast;
    std::int32_t owner = -1;
    std::int32_t lockCount = 0;
    std::uint64_t generation = 0;

    // The presentation rule applied to this entry's frame.
    bool presentsTimestamp(const TimestampConversion& target) const;
};

struct GlobalFrameCache {
    std::mutex mutex;
    std::vector<FrameCacheEntry> entries;
    bool enabled = true;
    std::uint32_t capacity = 10;
    std::uint64_t generation = 0;
    std::uint64_t cursor = 0;

    ~GlobalFrameCache();
};

// The process cache.
GlobalFrameCache& globalFrameCache();

struct FrameCacheLock {
    std::uint64_t generation = 0;
    std::int32_t owner = -1;
    FrameCacheEntry* entry = nullptr;
};

void unlockFrameCacheEntry(FrameCacheLock* lock);
struct FrameCacheLockDeleter {
    void operator()(FrameCacheLock* lock) const { unlockFrameCacheEntry(lock); }
};
using FrameCacheLockHandle = std::unique_ptr<FrameCacheLock, FrameCacheLockDeleter>;

// Brings the entries to their target count; the caller holds the mutex. Does nothing while any
// entry is locked.
void resizeFrameCache();
// Offers the slot's frame to the cache. On return the slot holds its own frames (not stored) or
// those of the replaced entry; the caller unreferences them.
void storeFrameInCache(std::int32_t nrFileId, DecodedFrameSlot& slot);
FrameCacheLockHandle lookupNearestCachedFrame(std::int32_t nrFileId, std::int64_t timestamp);
FrameCacheLockHandle lookupAccurateCachedFrame(std::int32_t nrFileId, const TimestampConversion& target);
FrameCacheLockHandle lookupFastCachedFrame(std::int32_t nrFileId, std::int64_t target);
// Frees every entry of the file, locked or not.
void eraseCachedFramesOfFile(std::int32_t nrFileId);
// Frees the file's entries whose frame or ranges reach `timestamp` or beyond.
void eraseCachedFramesOfFileFrom(std::int32_t nrFileId, std::int64_t timestamp);
// Bytes held by the file's cached frames.
std::int64_t cachedFrameMemoryOfFile(std::int32_t nrFileId);
// The presentation rule for a frame that is not in a slot or entry.
bool verifyPresentationInRange(FrameTimestamp frameTimestamp, TimestampRange range, bool verified, bool forward,
                               const TimestampConversion& target);
