#pragma once
// The fast lookup's position policy: whether the decoder reads on from where it stands, a cached
// frame behind it answers, the demuxer moves to the target, or the decoder seeks to the keyframe
// the seeking table verified ahead of it; and how many frames are then read at most. The accurate
// lookup's planner is SeekPlanner.h.
#include <cstdint>

#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"

enum FastPositionKind : std::int32_t {
    fastPositionContinue = 0,
    fastPositionCachedFrame = 1,
    fastPositionReposition = 2,
    fastPositionVerifiedKeyframe = 3,
};

// What the fast plan reads; timestamps in the stream time base.
struct FastPositionInputs {
    std::int64_t target = AV_NOPTS_VALUE;
    std::int64_t position = AV_NOPTS_VALUE;  // last frame the decoder returned
    std::int64_t gapFrames = 0;              // frames from the position to the target
    std::int64_t lastSentPacketPts = AV_NOPTS_VALUE;
    SeekingTableRange keyframeRange;         // the seeking table's range holding the target
    bool cachedFramePresents = false;        // a cached frame's fast range holds a target behind the position
};

struct FastPositionPlan {
    std::int32_t kind = fastPositionContinue;
    SeekingTableRange keyframeRange;  // the verified range to seek into (fastPositionVerifiedKeyframe)
    int reads = 2;                    // frames read after the move at most
};

// The plan for a fast read of a target that no decoder slot and no fast cache entry answered. A
// frame behind the decoder's position comes from the cache when one presents it, else by moving;
// a frame just ahead (two frames or less, or already sent to the decoder) is read on to; one
// further ahead is sought to through a verified keyframe beyond the position, or moved to when the
// table knows no range and the gap is large.
FastPositionPlan planFastPosition(const FastPositionInputs& in);

// The inputs for a target as the decoding object and the frame cache show them now; *cached
// receives the locked cache entry nearest a target behind the position (the one the plan's
// cached frame means).
FastPositionInputs gatherFastPositionInputs(const nr_file* file, std::int64_t target, FrameCacheLockHandle* cached);
