/*
 * Chooses how a fast read reaches its target. The gathering step reads the decoder's position, the
 * seeking table and the frame cache; the planning step then decides from those values alone and
 * changes nothing.
 */
#include "engine/seek/FastPositionPlanner.h"

#include "engine/seek/SeekPlanner.h"
#include "engine/timing/Timestamps.h"

namespace {

// Frames ahead beyond which a target the seeking table knows nothing of is moved to.
constexpr std::int64_t fastRepositionGap = 50;

FastPositionPlan withKind(std::int32_t kind) {
    FastPositionPlan plan;
    plan.kind = kind;
    if (kind == fastPositionReposition) plan.reads = 1;
    return plan;
}

FastPositionPlan planAhead(const FastPositionInputs& in) {
    const bool queued = in.lastSentPacketPts != AV_NOPTS_VALUE && in.target < in.lastSentPacketPts;
    if (in.gapFrames <= 2 || queued) return withKind(fastPositionContinue);
    // With no known range, a gap of 50 frames is still read through and one of 51 repositions.
    if (in.keyframeRange.start == AV_NOPTS_VALUE)
        return withKind(in.gapFrames > fastRepositionGap ? fastPositionReposition : fastPositionContinue);
    // Seeking to a keyframe at or behind the position would decode frames again. At position 100
    // with target 160, a range starting at 90 reads on, one starting at 130 is sought to.
    if (in.keyframeRange.start <= in.position) return withKind(fastPositionContinue);
    FastPositionPlan plan = withKind(fastPositionVerifiedKeyframe);
    plan.keyframeRange = in.keyframeRange;
    return plan;
}

}  // namespace

FastPositionPlan planFastPosition(const FastPositionInputs& in) {
    if (in.position == AV_NOPTS_VALUE) return withKind(fastPositionReposition);
    if (in.target < in.position)
        return withKind(in.cachedFramePresents ? fastPositionCachedFrame : fastPositionReposition);
    if (in.target > in.position) return planAhead(in);
    return withKind(fastPositionContinue);
}

FastPositionInputs gatherFastPositionInputs(const nr_file* file, std::int64_t target, FrameCacheLockHandle* cached) {
    const DecodePosition& position = file->nr_video_stream.position;
    FastPositionInputs in;
    in.target = target;
    in.position = position.sinceMove.lastOutputTimestamp;
    in.lastSentPacketPts = position.sinceMove.lastSentPacketPts;
    if (in.position == AV_NOPTS_VALUE) return in;
    if (target < in.position) {
        FrameCacheLockHandle nearest = lookupNearestCachedFrame(file->id, target);
        // The nearest entry need not cover the target, so its range is checked; when it does not,
        // *cached stays as it was.
        in.cachedFramePresents = nearest && rangeContains(nearest->entry->fast, target);
        if (in.cachedFramePresents) *cached = std::move(nearest);
    } else if (target > in.position) {
        in.gapFrames = timestampToFrame(file, target) - timestampToFrame(file, in.position);
        in.keyframeRange = findFastSeekingTableRange(file, target);
    }
    return in;
}
