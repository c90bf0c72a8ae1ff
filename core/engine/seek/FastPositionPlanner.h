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

struct FastPositionPlan {
    std::int32_t kind = fastPositionContinue;
    FrameCacheLockHandle cached;      // the locked entry that presents the target (fastPositionCachedFrame)
    SeekingTableRange keyframeRange;  // the verified range to seek into (fastPositionVerifiedKeyframe)
    int reads = 2;                    // frames read after the move at most
};

// The plan for a fast read of target (stream time base) that no decoder slot and no fast cache
// entry answered. A frame behind the decoder's position comes from the cache when one presents
// it, else by moving; a frame just ahead (two frames or less, or already sent to the decoder) is
// read on to; one further ahead is sought to through a verified keyframe beyond the position, or
// moved to when the table knows no range and the gap is large.
FastPositionPlan planFastPosition(const nr_file* file, std::int64_t target);
