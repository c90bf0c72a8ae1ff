#include "engine/timing/DecodedFrameRanges.h"

#include <algorithm>
#include <limits>

#include "engine/state/NrFile.h"
#include "engine/state/TimestampRange.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "engine/timing/FieldPictures.h"
#include "engine/timing/PictureAfterGap.h"
#include "engine/timing/StreamHeadPass.h"
#include "engine/timing/Timestamps.h"

namespace {

void updateFastBase(DecodePosition& position, const DecodedFrameSlot& prev, std::int64_t ts,
                    const std::int64_t fastStep[2]) {
    if (fastStep[0] != 1 && position.sinceMove.fastBaseTimestamp != AV_NOPTS_VALUE) return;
    if (position.sinceMove.state == decodePositionDecoding && prev.fast.end != AV_NOPTS_VALUE)
        position.sinceMove.fastBaseTimestamp = prev.fast.end;
    else
        position.sinceMove.fastBaseTimestamp = position.sinceMove.lastOutputTimestamp == AV_NOPTS_VALUE ? ts : std::min(ts, position.sinceMove.lastOutputTimestamp);
}

// The time a move to the stream's start reaches the start by: a first packet at or before it. The
// stream's start time; for H.264 fields carried one per packet, their first packet's (latest) time
// when that is later (FFmpeg finds no start time in such a stream's first packets and gives it
// another stream's: the sound's, in Matroska).
std::int64_t startReachedFromStart(nr_file* file) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    const std::int64_t startTime = stream->start_time;
    if (fieldPictureRate(file, stream).num <= 0) return startTime;
    const StreamHead* head = streamHeadOf(file, stream);
    if (head == nullptr || head->packets.empty()) return startTime;
    const HeadPacket& first = head->packets.front();
    const std::int64_t time = first.pts == AV_NOPTS_VALUE ? first.dts : std::max(first.pts, first.dts);
    if (time == AV_NOPTS_VALUE) return startTime;
    return startTime == AV_NOPTS_VALUE ? time : std::max(startTime, time);
}

// Packets the decoder refused between the two pictures have frames of their own that neither
// picture stands for: the earlier one ends half way to the first refused packet, the later one
// starts half way from the last, and the frames between are refused.
void leaveRefusedFramesOut(const DecodePositionSinceMove& since, DecodedFrameSlot& prev, DecodedFrameSlot& cur,
                           std::int64_t prevTs, std::int64_t ts) {
    const std::int64_t first = since.refusedGapFirst, last = since.refusedGapLast;
    if (first == AV_NOPTS_VALUE || last == AV_NOPTS_VALUE || first <= prevTs || last >= ts) return;
    prev.accurate.end = std::min(prev.accurate.end, prevTs + (first - prevTs) / 2);
    cur.accurate.start = std::max(cur.accurate.start, last + (ts - last) / 2 + 1);
}

enum class Succession { placed, decodePositionReset, wentBackwards };

// A frame that follows the previous one while decoding goes on: the two meet between their times.
// Without a placed previous frame the position is reset; a frame earlier than the previous one
// makes the previous slot active again.
Succession followPreviousFrame(nr_file* file, DecodedFrameSlot& prev, DecodedFrameSlot& cur, FrameTimestamp curTs) {
    VideoDecoderState& state = file->nr_video_stream;
    DecodePosition& position = state.position;
    const std::int64_t ts = curTs.timestamp;
    if (!slotHoldsFrame(prev) || prev.accurate.start == AV_NOPTS_VALUE) {
        resetPositionInPlace(state);
        return Succession::decodePositionReset;
    }
    const FrameTimestamp prevTs = frameTimestampWithSource(prev.frame);
    if (ts < prevTs.timestamp) {
        position.forFile.timeWentBackwards = 1;
        state.handles.activeSlot ^= 1;
        return Succession::wentBackwards;
    }
    const std::int64_t mid = prevTs.timestamp + (ts - prevTs.timestamp) / 2;
    const bool afterSeekStart =
        position.sinceMove.outputGap && position.sinceMove.isAfterSeekStart(startReachedFromStart(file));
    if (isPresentationTimestamp(prevTs) && isPresentationTimestamp(curTs) && !afterSeekStart) {
        // After a gap the previous picture holds until the grid shows the next one.
        const std::int64_t afterGap = pictureAfterGapStart(file, prevTs.timestamp, ts);
        std::int64_t split = afterGap != AV_NOPTS_VALUE ? afterGap - 1 : mid;
        // Nor does a picture answer a frame before the one it is nearest to: a picture stamped a
        // period or more after a frame's time never stands for that frame.
        const std::int64_t ownStart = pictureOwnFrameStart(file, ts);
        if (ownStart != AV_NOPTS_VALUE && ownStart - 1 > split) split = ownStart - 1;
        prev.accurate.end = split;
        cur.accurate.start = split + 1;
        prev.verified = 1;
        cur.verified = 1;
    } else {
        prev.accurate.end = prevTs.timestamp;
        cur.accurate.start = ts;
        cur.verified = 0;
    }
    leaveRefusedFramesOut(position.sinceMove, prev, cur, prevTs.timestamp, ts);
    prev.fast.end = prev.fast.end == AV_NOPTS_VALUE ? mid : std::max(prev.fast.end, mid);
    cur.fast.start = mid + 1;
    return Succession::placed;
}

// The first frame after a reposition starts at the keyframe the demuxer moved to.
void startAfterReposition(nr_file* file, DecodedFrameSlot& cur, std::int64_t ts) {
    const DecodePosition& position = file->nr_video_stream.position;
    const DecodePositionSinceMove& since = position.sinceMove;
    const std::int64_t startTime = file->nr_video_stream.handles.stream->start_time;
    const std::int64_t reached = startReachedFromStart(file);
    const std::int64_t s = (reached == AV_NOPTS_VALUE || reached < 0) ? 0 : reached;
    const bool atStart =
        since.seekFromStart && since.firstPacketTimeAfterSeek != AV_NOPTS_VALUE && s >= since.firstPacketTimeAfterSeek;
    cur.accurate.start = accurateStartAfterSeek(since.seekKeyframeTimestamp, ts, atStart);
    // An MPEG clock that wraps soon after the start has its times unwrapped below zero: frame 0
    // lies there, and the first picture decoded from the start holds from it on, as with a small
    // clock.
    const bool startsBelowZero = file->container.mpegClock && startTime != AV_NOPTS_VALUE && startTime < 0;
    if (atStart && startsBelowZero && ts != AV_NOPTS_VALUE)
        cur.accurate.start = std::min(cur.accurate.start, videoStartOffset(file));
    cur.verified = 0;
    cur.fast.start = since.seekKeyframeTimestamp == AV_NOPTS_VALUE ? ts : std::min(since.seekKeyframeTimestamp, ts);
}

// The fast range reaches on to where the fast lookup's next step lands.
void extendFastRange(const DecodePosition& position, DecodedFrameSlot& cur, std::int64_t ts, std::int64_t target,
                     const std::int64_t fastStep[2]) {
    const std::int64_t k = fastStep[0], n = fastStep[1];
    std::int64_t candidate = AV_NOPTS_VALUE;
    if (n != 0 && target != AV_NOPTS_VALUE) {
        const std::int64_t base = position.sinceMove.fastBaseTimestamp;
        candidate = base + std::max<std::int64_t>(1, (target - base) / n) * k;
    }
    cur.fast.end = candidate == AV_NOPTS_VALUE ? ts : std::max(ts, candidate);
}

}  // namespace

NrResult assignDecodedFrameRanges(nr_file* file, std::int64_t target, std::int64_t* frameTimestamp,
                                  const std::int64_t fastStep[2], std::int32_t stateBefore) {
    VideoDecoderState& state = file->nr_video_stream;
    DecodePosition& position = state.position;
    DecodedFrameSlot& cur = state.handles.slots[state.handles.activeSlot];
    DecodedFrameSlot& prev = state.handles.slots[state.handles.activeSlot ^ 1];
    const FrameTimestamp curTs = frameTimestampWithSource(cur.frame);
    const std::int64_t ts = curTs.timestamp;
    if (frameTimestamp != nullptr) *frameTimestamp = ts;
    updateFastBase(position, prev, ts, fastStep);
    if (stateBefore == decodePositionDecoding) {
        const Succession succession = followPreviousFrame(file, prev, cur, curTs);
        if (succession == Succession::decodePositionReset) return NrResult(nrEof);
        if (succession == Succession::wentBackwards) return NrResult();
    } else {
        startAfterReposition(file, cur, ts);
    }
    cur.accurate.end = std::max(cur.accurate.start, ts);
    extendFastRange(position, cur, ts, target, fastStep);
    return NrResult();
}

// The time of the frame a picture is nearest to, when that comes after the picture; else
// AV_NOPTS_VALUE.
std::int64_t ownFrameTimeAfter(const nr_file* file, std::int64_t ts) {
    const std::int64_t frame = timestampToFrame(file, ts);
    if (frame == AV_NOPTS_VALUE || frame < 0 || frame > std::numeric_limits<std::int32_t>::max())
        return AV_NOPTS_VALUE;
    const std::int64_t frameTime = frameToTimestamp(file, static_cast<std::int32_t>(frame));
    return frameTime > ts ? frameTime : AV_NOPTS_VALUE;
}

// The time of the last frame the description gives, when the last picture at `ts` held as long
// as the pictures before it were apart reaches it; else AV_NOPTS_VALUE. A stream stamped at a
// lower rate than the one it states carries the stated rate's duration on its last picture, short
// of the frames the stamps' spacing gives it.
std::int64_t describedLastFrameHeld(const nr_file* file, std::int64_t ts) {
    const std::int64_t spacing = file->nr_video_stream.position.sinceMove.lastOutputSpacing;
    const std::int32_t frames = file->header.frameCount;
    if (spacing <= 0 || frames < 1 || ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const std::int64_t lastFrameTime = frameToTimestamp(file, frames - 1);
    return lastFrameTime > ts && lastFrameTime - ts < spacing ? lastFrameTime : AV_NOPTS_VALUE;
}

void extendLastFrameRangeAtEnd(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    DecodedFrameSlot& previous = state.handles.slots[state.handles.activeSlot ^ 1];
    if (!slotHoldsFrame(previous)) return;
    const std::int64_t ts = frameTimestampWithSource(previous.frame).timestamp;
    // Through its duration, and at least to the frame it is nearest to: a last picture a little
    // early on its frame's time (time stamps with jitter) without a duration that reaches it; and
    // to the last described frame within the spacing of the pictures before it.
    std::int64_t end = rangeEndFromDuration(ts, previous.frame->pkt_duration);
    for (const std::int64_t reach : {ownFrameTimeAfter(file, ts), describedLastFrameHeld(file, ts)})
        if (reach != AV_NOPTS_VALUE) end = end == AV_NOPTS_VALUE ? reach : std::max(end, reach);
    if (end != AV_NOPTS_VALUE && rangeIsValid(previous.accurate)) {
        previous.accurate.end = std::max(previous.accurate.end, end);
        previous.forward = 1;
    }
}
