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

FastPositionPlan planBehind(const nr_file* file, std::int64_t target) {
    FrameCacheLockHandle nearest = lookupNearestCachedFrame(file->id, target);
    if (!nearest || !rangeContains(nearest->entry->fast, target)) return withKind(fastPositionReposition);
    FastPositionPlan plan = withKind(fastPositionCachedFrame);
    plan.cached = std::move(nearest);
    return plan;
}

FastPositionPlan planAhead(const nr_file* file, std::int64_t target, std::int64_t position) {
    const DecodePositionSinceMove& sinceMove = file->nr_video_stream.position.sinceMove;
    const std::int64_t gap = timestampToFrame(file, target) - timestampToFrame(file, position);
    const SeekingTableRange range = findFastSeekingTableRange(file, target);
    const bool queued = sinceMove.lastSentPacketPts != AV_NOPTS_VALUE && target < sinceMove.lastSentPacketPts;
    if (gap <= 2 || queued) return withKind(fastPositionContinue);
    if (range.start == AV_NOPTS_VALUE)
        return withKind(gap > fastRepositionGap ? fastPositionReposition : fastPositionContinue);
    if (range.start <= position) return withKind(fastPositionContinue);
    FastPositionPlan plan = withKind(fastPositionVerifiedKeyframe);
    plan.keyframeRange = range;
    return plan;
}

}  // namespace

FastPositionPlan planFastPosition(const nr_file* file, std::int64_t target) {
    const std::int64_t position = file->nr_video_stream.position.sinceMove.lastOutputTimestamp;
    if (position == AV_NOPTS_VALUE) return withKind(fastPositionReposition);
    if (target < position) return planBehind(file, target);
    if (target > position) return planAhead(file, target, position);
    return withKind(fastPositionContinue);
}
