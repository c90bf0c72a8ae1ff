#include "engine/seek/SeekPlanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>


#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/demux/MatroskaIndexPriming.h"
#include "engine/demux/MxfWithoutIndex.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/seek/KeyframeSearch.h"
#include "engine/seek/PacketReadAhead.h"
#include "engine/seek/Reposition.h"
#include "engine/seek/SeekRecovery.h"
#include "engine/timing/SaturatingTime.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

constexpr std::int64_t readSeekFrameLimit = 100;
// Packets read ahead beyond two per frame of the gap at most (fields, parameter sets).
constexpr std::int64_t readAheadSlack = 16;

// The candidate keyframe ahead of the position, or none.
void chooseForwardCandidate(const AccuratePositionInputs& in, AccuratePositionPlan& plan, std::int64_t& distance) {
    distance = -1;
    if (in.verified.start != AV_NOPTS_VALUE && in.verified.start > in.position) {
        plan.candidateTimestamp = in.verified.start;
        plan.candidateFrame = static_cast<std::int32_t>(in.verifiedStartFrame);
        distance = in.verifiedDistance;
        plan.decision = PositionDecision::seekForwardVerifiedKeyframeCost;
        plan.kind = positionVerifiedKeyframe;
    }
    if (in.indexedKeyframe != AV_NOPTS_VALUE && in.indexedKeyframe > in.position &&
        (plan.candidateTimestamp == AV_NOPTS_VALUE || plan.candidateTimestamp < in.indexedKeyframe)) {
        // The later keyframe wins: fewer frames lie between it and the target.
        plan.candidateTimestamp = in.indexedKeyframe;
        plan.candidateFrame = static_cast<std::int32_t>(in.indexedFrame);
        distance = in.indexedDistance;
        plan.decision = PositionDecision::seekForwardIndexedKeyframeCost;
        plan.kind = positionDemuxerSeek;
    }
}

// The cost test: records both estimates and tells whether seeking to a keyframe `distance` frames
// before the target saves enough over decoding forward.
bool seekIsCheaper(const AccuratePositionInputs& in, std::int64_t distance, AccuratePositionPlan& plan) {
    const double d = in.averageDecodeMs > 0 ? in.averageDecodeMs : 1.0;
    const double s = in.averageSeekMs > 0 ? in.averageSeekMs : 2.0 * d;
    plan.continueEstimateMs = static_cast<double>(in.gapFrames) * d;
    plan.seekEstimateMs = static_cast<double>(distance) * d + s;
    const double saving = std::max(0.1 * plan.continueEstimateMs, 2.0 * d);
    return plan.continueEstimateMs > saving + plan.seekEstimateMs;
}


// Frames from the keyframe before a target to the target at most: the learned keyframe interval,
// else ten seconds of frames (a common encoder default), so that without knowledge only long
// jumps seek.
std::int64_t expectedKeyframeDistance(const nr_file* file) {
    const std::int64_t learned = learnedKeyframeInterval(file);
    return learned > 0 ? learned : 10 * firstBackStep(file);
}

// The keyframe interval of an MXF file's video in pictures (MXF video counts time in pictures):
// the longest the reads met, else the expected one.
std::int64_t mxfKeyframeInterval(const nr_file* file) {
    const std::int64_t met = file->vid_format_ctx.mxfReads.longestKeyframeGap;
    return met > 0 ? met : expectedKeyframeDistance(file);
}

// The keyframe the reads met for the time, unless a seek is known to land no earlier than `bound`
// (AV_NOPTS_VALUE: no bound).
std::int64_t mxfLandingNoEarlierThan(const nr_file* file, std::int64_t ts, std::int64_t bound) {
    const std::int64_t met = mxfKeyframeToStartFrom(file->vid_format_ctx, ts, file->nr_video_stream.handles.streamIndex);
    return met != AV_NOPTS_VALUE && met >= bound ? met : bound;
}

// Where FFmpeg's seek through an MXF index in stored order lands for `ts`: on the latest keyframe
// given at or before the time less twice the reordering delay (engine/demux/MxfWithoutIndex.h).
// The reads may not have met that keyframe: it lies at most a keyframe interval before that time,
// so the landing is the later of the keyframe met and that bound.
std::int64_t storedOrderIndexLanding(const nr_file* file, std::int64_t ts) {
    const std::int64_t delay = file->vid_format_ctx.mxfVideoDelay;
    return mxfLandingNoEarlierThan(file, ts, std::max<std::int64_t>(0, ts - 2 * delay - mxfKeyframeInterval(file)));
}

// Where a seek of an MXF demuxer without an index lands for `ts`: the seek first reads on to learn
// the keyframes up to the time (engine/demux/MxfWithoutIndex.h) and starts at the keyframe before
// the latest at or before it, so at most two keyframe intervals and the reordering delay before
// it; in the first of them, at the start.
std::int64_t withoutIndexLanding(const nr_file* file, std::int64_t ts) {
    const std::int64_t bound = ts - 2 * mxfKeyframeInterval(file) - std::int64_t{file->vid_format_ctx.mxfVideoDelay};
    return mxfLandingNoEarlierThan(file, ts, bound > 0 ? bound : AV_NOPTS_VALUE);
}

// Where a seek lands for `ts` when it finds the keyframe before the time by itself, whatever the
// stream's index holds now (`indexed`, or AV_NOPTS_VALUE): at most a keyframe interval before it. An
// FLV seek first indexes the keyframes just before the time (engine/demux/FlvIndexPriming.h); an
// MXF demuxer with an index seeks through that index, which it keeps to itself, to the keyframe
// presented at or before the time. So does a Matroska seek past what its index holds, where the
// index stops short of the stream's end (no Cues, as a recording never finalised): its demuxer
// reads the clusters on from the last one indexed to the time, indexing their keyframes; and one
// whose index holds no keyframe shortly before the time, that first finds the keyframe's cluster
// in the file's bytes (engine/demux/MatroskaIndexPriming.h).
std::int64_t landingWithinKeyframeInterval(const nr_file* file, std::int64_t ts, std::int64_t indexed) {
    const std::int64_t frame = timestampToFrame(file, ts) - expectedKeyframeDistance(file);
    if (frame <= 0) return indexed;
    const std::int64_t bound = frameToTimestamp(file, static_cast<std::int32_t>(frame));
    return indexed != AV_NOPTS_VALUE && indexed >= bound ? indexed : bound;
}

// Whether a Matroska demuxer's index holds no keyframe after `ts` and ends more than two keyframe
// intervals before the stream's last frame: read so far, not given by Cues.
bool matroskaIndexShortOf(const nr_file* file, AVStream* stream, std::int64_t ts) {
    if (!file->container.matroskaLengthRules) return false;
    const int count = avformat_index_get_entries_count(stream);
    const AVIndexEntry* last = count > 0 ? avformat_index_get_entry(stream, count - 1) : nullptr;
    if (last == nullptr) return true;
    if (last->timestamp == AV_NOPTS_VALUE || last->timestamp > ts) return false;
    const std::int64_t lastFrame = timestampToFrame(file, last->timestamp);
    return lastFrame + 2 * expectedKeyframeDistance(file) < file->header.frameCount;
}

// The keyframe of the demuxer's index at or before `ts`.
std::int64_t searchIndexedKeyframe(const nr_file* file, AVStream* stream, std::int64_t ts) {
    std::int64_t offset = movStartTimeOffset(file);
    if (offset == AV_NOPTS_VALUE) offset = 0;
    const std::int64_t searchTime = saturatingSubtract(ts, offset);
    for (int n = av_index_search_timestamp(stream, searchTime, AVSEEK_FLAG_BACKWARD); n >= 0; --n) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, n);
        if (entry == nullptr || entry->timestamp == AV_NOPTS_VALUE || entry->timestamp > searchTime) continue;
        if (entry->flags & AVINDEX_KEYFRAME) return saturatingAdd(offset, entry->timestamp);
    }
    return AV_NOPTS_VALUE;
}

}  // namespace

const char* positionDecisionName(PositionDecision decision) {
    switch (decision) {
        case PositionDecision::notRequired: return "not_required";
        case PositionDecision::seekWithoutDecodedFrame: return "seek_without_decoded_frame";
        case PositionDecision::seekWithoutDecodedFrameVerifiedKeyframe:
            return "seek_without_decoded_frame_verified_keyframe";
        case PositionDecision::seekBackward: return "seek_backward";
        case PositionDecision::seekBackwardVerifiedKeyframe: return "seek_backward_verified_keyframe";
        case PositionDecision::continueAtTarget: return "continue_at_target";
        case PositionDecision::continueShortForward: return "continue_short_forward";
        case PositionDecision::continueQueuedPackets: return "continue_queued_packets";
        case PositionDecision::seekForwardVerifiedKeyframeCost: return "seek_forward_verified_keyframe_cost";
        case PositionDecision::seekForwardIndexedKeyframeCost: return "seek_forward_indexed_keyframe_cost";
        case PositionDecision::seekForwardUnindexedCost: return "seek_forward_unindexed_cost";
        case PositionDecision::continueVerifiedKeyframeNotAhead: return "continue_verified_keyframe_not_ahead";
        case PositionDecision::continueForwardUnknownKeyframe: return "continue_forward_unknown_keyframe";
        case PositionDecision::continueForwardSeekNotCheaper: return "continue_forward_seek_not_cheaper";
        case PositionDecision::seekAfterLostReadAhead: return "seek_after_lost_read_ahead";
    }
    return "not_required";
}

AccuratePositionPlan decideAccuratePosition(const AccuratePositionInputs& in) {
    AccuratePositionPlan plan;
    const bool haveRange = in.verified.start != AV_NOPTS_VALUE;
    auto seekTo = [&](PositionDecision withRange, PositionDecision without) {
        plan.decision = haveRange ? withRange : without;
        plan.kind = haveRange ? positionVerifiedKeyframe : positionDemuxerSeek;
        if (haveRange) {
            plan.candidateTimestamp = in.verified.start;
            plan.candidateFrame = static_cast<std::int32_t>(in.verifiedStartFrame);
        }
        return plan;
    };
    if (in.position == AV_NOPTS_VALUE)
        return seekTo(PositionDecision::seekWithoutDecodedFrameVerifiedKeyframe, PositionDecision::seekWithoutDecodedFrame);
    if (in.target < in.position)
        return seekTo(PositionDecision::seekBackwardVerifiedKeyframe, PositionDecision::seekBackward);
    plan.kind = positionContinue;
    if (in.target == in.position) {
        plan.decision = PositionDecision::continueAtTarget;
        return plan;
    }
    if (in.gapFrames <= 2) {
        plan.decision = PositionDecision::continueShortForward;
        return plan;
    }
    if (in.lastSentPacketPts != AV_NOPTS_VALUE && in.lastSentPacketPts > in.target) {
        plan.decision = PositionDecision::continueQueuedPackets;
        return plan;
    }
    std::int64_t distance = -1;
    chooseForwardCandidate(in, plan, distance);
    if (plan.candidateTimestamp == AV_NOPTS_VALUE || distance < 0) {
        // Nothing ahead is known, but a seek finds the keyframe before the target by itself:
        // reposition when decoding through would cost more than that.
        if (!haveRange && in.seekFindsKeyframe && in.expectedKeyframeDistance >= 0) {
            AccuratePositionPlan jump;
            if (seekIsCheaper(in, in.expectedKeyframeDistance, jump)) {
                jump.decision = PositionDecision::seekForwardUnindexedCost;
                jump.kind = positionDemuxerSeek;
                return jump;
            }
        }
        plan = AccuratePositionPlan{};
        plan.decision = haveRange ? PositionDecision::continueVerifiedKeyframeNotAhead
                                  : PositionDecision::continueForwardUnknownKeyframe;
        return plan;
    }
    if (!seekIsCheaper(in, distance, plan)) {
        plan.decision = PositionDecision::continueForwardSeekNotCheaper;
        plan.kind = positionContinue;
    }
    return plan;
}

SeekingTableRange findSeekingTableRange(const nr_file* file, std::int64_t ts) {
    return seekingTableRangeHolding(file->nr_video_stream.seekingTable.groups, ts);
}

SeekingTableRange findFastSeekingTableRange(const nr_file* file, std::int64_t ts) {
    return findSeekingTableRange(file, ts);
}

std::int64_t findIndexedKeyframe(const nr_file* file, std::int64_t ts) {
    AVStream* stream = file->nr_video_stream.handles.stream;
    if (stream == nullptr || ts == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    // An MXF demuxer without an index seeks by the keyframes it reads.
    if (file->vid_format_ctx.mxfWithoutIndex) return withoutIndexLanding(file, ts);
    if (file->vid_format_ctx.mxfIndexInStoredOrder) return storedOrderIndexLanding(file, ts);
    const std::int64_t indexed = searchIndexedKeyframe(file, stream, ts);
    const bool seeksToKeyframeBefore =
        file->container.flvTags || file->container.is(ContainerKind::mxf) || matroskaIndexShortOf(file, stream, ts) ||
        (file->container.matroskaLengthRules && !file->timeline.joined() &&
         matroskaSeekLooksForCluster(file->vid_format_ctx.ctx, file->nr_video_stream.handles.streamIndex, ts));
    return seeksToKeyframeBefore ? landingWithinKeyframeInterval(file, ts, indexed) : indexed;
}


NrResult moveToPlannedPosition(nr_file* file, const AccuratePositionPlan& plan, const AccuratePositionInputs& in) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t target = in.target;
    const auto seekStart = std::chrono::steady_clock::now();
    NrResult positioned;
    if (plan.kind == positionDemuxerSeek) {
        positioned = in.seekFindsKeyframe ? repositionAtKeyframeBefore(file, target)
                                          : repositionToTimestamp(file, target, target, AV_NOPTS_VALUE);
    } else if (plan.kind == positionVerifiedKeyframe) {
        const bool readSeekOn = file->options.read_seek.value_or(false);
        if (in.position != AV_NOPTS_VALUE && in.position < target && readSeekOn && in.gapFrames < readSeekFrameLimit)
            positioned = readSeek(file, in.verified.start);
        else
            positioned = seekToVerifiedKeyframe(file, target, in.verified);
    }
    if (plan.kind != positionContinue) state.request.timings.seekMs += elapsedMsSince(seekStart);
    return positioned;
}

NrResult decodeToPlannedTarget(nr_file* file, int frameIndex, std::int64_t target, bool didPosition,
                               DecodedFrameSlot** outSlot) {
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        return NrResult();
    }
    bool overshoot = false, invalidData = false;
    NrResult decoded = decodeAccurateUntilTarget(file, frameIndex, target, &overshoot, &invalidData);
    if ((decoded.code == nrEof || invalidData) && didPosition) {
        // The target lies past the last frame: answer end of file now; a recovery would only
        // decode the file again from its start and reach the same end.
        if (!invalidData && endedBeforeTarget(file, decoded, target)) return decoded;
        return recoverAccurateSeek(file, frameIndex, target, outSlot);
    }
    if (!decoded.ok()) return decoded;
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        return NrResult();
    }
    if (overshoot) return recoverAccurateSeek(file, frameIndex, target, outSlot);
    return nrUnknownError(file,
                          "decoded requested frame {} but could not verify its presentation range in the decode cache",
                          frameIndex);
}

AccuratePositionInputs gatherAccuratePositionInputs(const nr_file* file, std::int64_t target) {
    const VideoDecoderState& state = file->nr_video_stream;
    const DecodePosition& position = state.position;
    AccuratePositionInputs in;
    in.target = target;
    in.position = position.sinceMove.lastOutputTimestamp;
    const std::int64_t targetFrame = timestampToFrame(file, target);
    in.positionFrame = in.position == AV_NOPTS_VALUE ? -1 : timestampToFrame(file, in.position);
    in.gapFrames = in.position == AV_NOPTS_VALUE ? std::numeric_limits<std::int32_t>::max() : targetFrame - in.positionFrame;
    in.verified = findSeekingTableRange(file, target);
    if (in.verified.start != AV_NOPTS_VALUE) {
        in.verifiedStartFrame = timestampToFrame(file, in.verified.start);
        in.verifiedDistance = targetFrame - in.verifiedStartFrame;
    }
    in.seekFindsKeyframe = file->container.mpegClock;
    // An MPEG demuxer's index holds the places its time searches met, every one flagged as a
    // keyframe whatever it is: no keyframe index to plan by.
    if (!in.seekFindsKeyframe) in.indexedKeyframe = findIndexedKeyframe(file, target);
    if (in.indexedKeyframe != AV_NOPTS_VALUE) {
        in.indexedFrame = timestampToFrame(file, in.indexedKeyframe);
        in.indexedDistance = targetFrame - in.indexedFrame;
    }
    in.lastSentPacketPts = position.sinceMove.lastSentPacketPts;
    if (in.seekFindsKeyframe) in.expectedKeyframeDistance = expectedKeyframeDistance(file);
    in.averageDecodeMs = state.costs.averageDecodeMs;
    in.averageSeekMs = state.costs.averageSeekMs;
    return in;
}

static bool readAheadWouldInform(const AccuratePositionInputs& in, const AccuratePositionPlan& plan) {
    return in.seekFindsKeyframe && plan.kind == positionContinue && in.verified.start == AV_NOPTS_VALUE &&
           in.position != AV_NOPTS_VALUE && in.gapFrames > 2 && plan.decision == PositionDecision::continueForwardUnknownKeyframe;
}

AccuratePositionPlan planAccuratePosition(nr_file* file, std::int64_t target, AccuratePositionInputs& in,
                                          bool* packetLost) {
    *packetLost = false;
    in = gatherAccuratePositionInputs(file, target);
    AccuratePositionPlan plan = decideAccuratePosition(in);
    if (readAheadWouldInform(in, plan)) {
        // Nothing known ahead of the position: the packets up to the target (demuxed only; decoding
        // on takes them from the queue) show where the keyframe before it lies.
        const ReadAhead ahead = readPacketsAheadToTarget(file, target, 2 * in.gapFrames + readAheadSlack);
        *packetLost = ahead == ReadAhead::packetLost;
        in = gatherAccuratePositionInputs(file, target);
        plan = decideAccuratePosition(in);
    }
    return plan;
}

NrResult planAccurateSeek(nr_file* file, int frameIndex, DecodedFrameSlot** outSlot) {
    *outSlot = nullptr;
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        return NrResult();
    }
    AccuratePositionInputs in;
    bool packetLost = false;
    AccuratePositionPlan plan = planAccuratePosition(file, target, in, &packetLost);
    if (packetLost && plan.kind == positionContinue) {
        plan.kind = positionDemuxerSeek;
        plan.decision = PositionDecision::seekAfterLostReadAhead;
    }

    state.request.positionDecision = positionDecisionName(plan.decision);
    state.request.positionCurrentFrame = static_cast<std::int32_t>(in.positionFrame);
    state.request.positionCandidateFrame = plan.candidateFrame;
    state.request.continueEstimateMs = plan.continueEstimateMs;
    state.request.seekEstimateMs = plan.seekEstimateMs;

    NrResult positioned = moveToPlannedPosition(file, plan, in);
    if (!positioned.ok()) return positioned;
    return decodeToPlannedTarget(file, frameIndex, target, plan.kind != positionContinue, outSlot);
}
