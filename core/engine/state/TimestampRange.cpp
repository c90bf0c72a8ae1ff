/*
 * Works on closed timestamp ranges and picks a frame's time, treating AV_NOPTS_VALUE as unknown,
 * not as a number. A time taken with its source lets isPresentationTimestamp tell a decode time
 * from a presentation time. The functions keep no state.
 */
#include "engine/state/TimestampRange.h"

#include <limits>

bool rangeIsValid(TimestampRange range) {
    return range.start != AV_NOPTS_VALUE && range.end != AV_NOPTS_VALUE && range.end >= range.start;
}

bool rangeContains(TimestampRange range, std::int64_t t) {
    return t != AV_NOPTS_VALUE && rangeIsValid(range) && range.start <= t && t <= range.end;
}

std::int64_t rangeEndFromDuration(std::int64_t start, std::int64_t duration) {
    if (start == AV_NOPTS_VALUE || duration <= 0) return AV_NOPTS_VALUE;
    // Compared by subtraction, because start + duration could itself overflow, which is undefined
    // for signed integers.
    if (start > std::numeric_limits<std::int64_t>::max() - duration) return AV_NOPTS_VALUE;
    // Both ends are inclusive: start 100 with duration 40 gives 139, so a following frame at 140
    // does not overlap.
    return start + duration - 1;
}

FrameTimestamp frameTimestampWithSource(const AVFrame* frame) {
    if (frame == nullptr) return {};
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) return {frame->best_effort_timestamp, frameTimestampBestEffort};
    if (frame->pts != AV_NOPTS_VALUE) return {frame->pts, frameTimestampPts};
    if (frame->pkt_dts != AV_NOPTS_VALUE) return {frame->pkt_dts, frameTimestampPacketDts};
    return {};
}

bool isPresentationTimestamp(FrameTimestamp timestamp) {
    return timestamp.source == frameTimestampBestEffort || timestamp.source == frameTimestampPts;
}

std::int64_t accurateStartAfterSeek(std::int64_t seekKeyframeTimestamp, std::int64_t frameTimestamp, bool atStreamStart) {
    if (frameTimestamp == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // With a keyframe at 0, a first frame at 5 starts at 0, so times 0 to 4 are covered too; a
    // frame at -2 keeps -2.
    if (atStreamStart) return (seekKeyframeTimestamp != 0 || frameTimestamp < 0) ? frameTimestamp : 0;
    return frameTimestamp;
}

std::int64_t framePresentationTimestamp(const AVFrame* frame) {
    if (frame == nullptr) return AV_NOPTS_VALUE;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) return frame->best_effort_timestamp;
    // May still be AV_NOPTS_VALUE; unlike frameTimestampWithSource, this never falls back to
    // pkt_dts.
    return frame->pts;
}
