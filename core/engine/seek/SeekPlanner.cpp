#include "engine/seek/SeekPlanner.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/seek/KeyframeSearch.h"
#include "engine/seek/Reposition.h"
#include "engine/timing/SaturatingTime.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

constexpr std::int64_t noTimestamp = AV_NOPTS_VALUE;
constexpr std::int64_t readSeekFrameLimit = 100;

// The candidate keyframe ahead of the position, or none.
void chooseForwardCandidate(const AccuratePositionInputs& in, AccuratePositionPlan& plan, std::int64_t& distance) {
    distance = -1;
    if (in.verified.start != noTimestamp && in.verified.start > in.position) {
        plan.candidateTimestamp = in.verified.start;
        plan.candidateFrame = static_cast<std::int32_t>(in.verifiedStartFrame);
        distance = in.verifiedDistance;
        plan.decision = "seek_forward_verified_keyframe_cost";
        plan.kind = positionVerifiedKeyframe;
    }
    if (in.indexedKeyframe != noTimestamp && in.indexedKeyframe > in.position &&
        (plan.candidateTimestamp == noTimestamp || plan.candidateTimestamp < in.indexedKeyframe)) {
        // The later keyframe wins: fewer frames lie between it and the target.
        plan.candidateTimestamp = in.indexedKeyframe;
        plan.candidateFrame = static_cast<std::int32_t>(in.indexedFrame);
        distance = in.indexedDistance;
        plan.decision = "seek_forward_indexed_keyframe_cost";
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

// One step of the recovery: decode to the target and look for the slot that presents it.
void decodeUntilTargetAndFindSlot(NrResult& result, nr_file* file, int frameIndex, std::int64_t targetTs,
                                  bool* invalidData, DecodedFrameSlot** outSlot) {
    bool overshoot = false;
    decodeAccurateUntilTarget(result, file, frameIndex, targetTs, &overshoot, invalidData);
    if (result.ok() || result.code == nrEof) *outSlot = findDecoderSlotForTimestamp(file, targetTs);
}

void logAccurateSeekRecovery(const nr_file* file, int frameIndex, int attempts, std::int64_t finalAnchor, bool reused,
                             std::int64_t frames, std::int64_t packets, std::int64_t bytes, double elapsed,
                             const NrResult& result, bool found) {
    ZEL_LOG_FN(zlog::debug, "logAccurateSeekRecovery",
               "[SEEK] accurate recovery file='{}' requested_frame={} attempts={} final_anchor_frame={} "
               "reused_verified_range={} decoded_frames={} video_packets={} video_packet_bytes={} elapsed_ms={:.3f} "
               "result={} verified_match={}",
               stripExtendedPathPrefix(file->path), frameIndex, attempts, finalAnchor, reused ? "true" : "false", frames,
               packets, bytes, elapsed, resultCodeName(result.code), found ? "true" : "false");
}

// Frames from the keyframe before a target to the target at most: the learned keyframe interval,
// else ten seconds of frames (a common encoder default), so that without knowledge only long
// jumps seek.
std::int64_t expectedKeyframeDistance(const nr_file* file) {
    const std::int64_t learned = learnedKeyframeInterval(file);
    return learned > 0 ? learned : 10 * firstBackStep(file);
}

// Positions the decoder at the anchor frame for a recovery attempt.
NrResult positionAtAnchor(nr_file* file, std::int64_t anchor) {
    if (anchor > 0) {
        const std::int64_t ts = frameToTimestamp(file, static_cast<std::int32_t>(anchor));
        return repositionToTimestamp(file, ts, ts, noTimestamp);
    }
    return seekToVideoStart(file);
}

}  // namespace

AccuratePositionPlan decideAccuratePosition(const AccuratePositionInputs& in) {
    AccuratePositionPlan plan;
    const bool haveRange = in.verified.start != noTimestamp;
    auto seekTo = [&](const char* withRange, const char* without) {
        plan.decision = haveRange ? withRange : without;
        plan.kind = haveRange ? positionVerifiedKeyframe : positionDemuxerSeek;
        if (haveRange) {
            plan.candidateTimestamp = in.verified.start;
            plan.candidateFrame = static_cast<std::int32_t>(in.verifiedStartFrame);
        }
        return plan;
    };
    if (in.position == noTimestamp) return seekTo("seek_without_decoded_frame_verified_keyframe", "seek_without_decoded_frame");
    if (in.target < in.position) return seekTo("seek_backward_verified_keyframe", "seek_backward");
    plan.kind = positionContinue;
    if (in.target == in.position) {
        plan.decision = "continue_at_target";
        return plan;
    }
    if (in.gapFrames <= 2) {
        plan.decision = "continue_short_forward";
        return plan;
    }
    if (in.lastSentPacketPts != noTimestamp && in.lastSentPacketPts > in.target) {
        plan.decision = "continue_queued_packets";
        return plan;
    }
    std::int64_t distance = -1;
    chooseForwardCandidate(in, plan, distance);
    if (plan.candidateTimestamp == noTimestamp || distance < 0) {
        // Nothing ahead is known, but a seek finds the keyframe before the target by itself:
        // reposition when decoding through would cost more than that.
        if (!haveRange && in.seekFindsKeyframe && in.expectedKeyframeDistance >= 0) {
            AccuratePositionPlan jump;
            if (seekIsCheaper(in, in.expectedKeyframeDistance, jump)) {
                jump.decision = "seek_forward_unindexed_cost";
                jump.kind = positionDemuxerSeek;
                return jump;
            }
        }
        plan = AccuratePositionPlan{};
        plan.decision = haveRange ? "continue_verified_keyframe_not_ahead" : "continue_forward_unknown_keyframe";
        return plan;
    }
    if (!seekIsCheaper(in, distance, plan)) {
        plan.decision = "continue_forward_seek_not_cheaper";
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
    AVStream* stream = file->nr_video_stream.stream;
    if (stream == nullptr || ts == noTimestamp) return noTimestamp;
    std::int64_t offset = movStartTimeOffset(file);
    if (offset == noTimestamp) offset = 0;
    const std::int64_t searchTime = saturatingSubtract(ts, offset);
    for (int n = av_index_search_timestamp(stream, searchTime, AVSEEK_FLAG_BACKWARD); n >= 0; --n) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, n);
        if (entry == nullptr || entry->timestamp == noTimestamp || entry->timestamp > searchTime) continue;
        if (entry->flags & AVINDEX_KEYFRAME) return saturatingAdd(offset, entry->timestamp);
    }
    return noTimestamp;
}

bool endedBeforeTarget(const nr_file* file, const NrResult& result, std::int64_t targetTs) {
    const std::int64_t last = file->nr_video_stream.position.sinceMove.lastOutputTimestamp;
    return result.code == nrEof && last != noTimestamp && targetTs != noTimestamp && last < targetTs;
}

NrResult& decodeAccurateUntilTarget(NrResult& out, nr_file* file, int frameIndex, std::int64_t targetTs, bool* overshoot,
                                    bool* invalidData) {
    *overshoot = false;
    *invalidData = false;
    VideoDecoderState& state = file->nr_video_stream;
    std::int64_t last = noTimestamp;
    std::int64_t count = 0;
    static const std::int64_t noFastStep[2] = {0, 0};
    for (;;) {
        std::int64_t ts = noTimestamp;
        NrResult read = readNextFrame(file, targetTs, &ts, noFastStep, invalidData);
        if (*invalidData) flushVideoDecoder(file);
        if (read.code == nrEof) {
            if (findDecoderSlotForTimestamp(file, targetTs) != nullptr) {
                out = NrResult();
                return out;
            }
            if (last != noTimestamp && last < targetTs)
                ZEL_LOG_FN(zlog::warning, "decodeAccurateUntilTarget",
                           "Accurate video request hit EOF before target file='{}' requested_frame={} requested_ts={} "
                           "last_got_frame={} last_got_ts={} decoded_frames={}",
                           file->path, frameIndex, targetTs, timestampToFrame(file, last), last, count);
            out = NrResult(nrEof, "", "");
            return out;
        }
        if (!read.ok()) {
            out = std::move(read);
            return out;
        }
        last = ts;
        if (ts == targetTs) {
            out = NrResult();
            return out;
        }
        if (ts != noTimestamp && ts > targetTs) {
            const DecodedFrameSlot& active = state.slots[state.activeSlot];
            if (active.accurate.start != 0 || active.verified) {
                *overshoot = true;
                out = NrResult();
                return out;
            }
        }
        count += 1;
    }
}

NrResult& recoverAccurateSeek(NrResult& out, nr_file* file, int frameIndex, std::int64_t targetTs,
                              DecodedFrameSlot** outSlot) {
    VideoDecoderState& state = file->nr_video_stream;
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t framesBefore = state.decodedFrameCount;
    const std::int64_t packetsBefore = state.videoPacketsRead, bytesBefore = state.videoBytesRead;
    NrResult result(nrSkipped, "", "");
    int attempts = 0;
    std::int64_t finalAnchor = frameIndex;
    bool reused = false, invalidData = false;
    DecodedFrameSlot* slot = nullptr;
    bool pastEnd = false;

    const SeekingTableRange range = findSeekingTableRange(file, targetTs);
    if (range.start != noTimestamp) {
        finalAnchor = timestampToFrame(file, range.start);
        seekToVerifiedKeyframe(result, file, targetTs, range);
        attempts = 1;
        reused = true;
        if (result.ok()) decodeUntilTargetAndFindSlot(result, file, frameIndex, targetTs, &invalidData, &slot);
        pastEnd = slot == nullptr && endedBeforeTarget(file, result, targetTs);
    }
    BackStepWalker walk(file, frameIndex);
    while (slot == nullptr && !pastEnd &&
           (result.code == nrOk || result.code == nrEof || result.code == nrSkipped || invalidData)) {
        invalidData = false;
        const std::int64_t anchor = walk.next();
        attempts += 1;
        finalAnchor = anchor;
        result = positionAtAnchor(file, anchor);
        if (result.ok()) decodeUntilTargetAndFindSlot(result, file, frameIndex, targetTs, &invalidData, &slot);
        // Decoding reached the end of the file before the target: an earlier anchor reaches the
        // same end, so the request ends here instead of decoding the file again from its start.
        pastEnd = slot == nullptr && endedBeforeTarget(file, result, targetTs);
        if (slot != nullptr || anchor == 0) break;
    }
    if (slot != nullptr) {
        out = NrResult();
    } else if (result.code == nrOk) {
        out = nrResultMessage(nrSkipped, fmt::format("Could not verify frame {}", frameIndex),
                              fmt::format("Zelkor retried from the beginning of '{}' but could not verify a decoded "
                                          "presentation for the requested frame.",
                                          stripExtendedPathPrefix(file->path)));
    } else {
        out = result;
    }
    *outSlot = slot;
    logAccurateSeekRecovery(file, frameIndex, attempts, finalAnchor, reused, state.decodedFrameCount - framesBefore,
                            state.videoPacketsRead - packetsBefore, state.videoBytesRead - bytesBefore,
                            elapsedMsSince(start), out, slot != nullptr);
    return out;
}

NrResult& planAccurateSeek(NrResult& out, nr_file* file, int frameIndex, DecodedFrameSlot** outSlot) {
    *outSlot = nullptr;
    VideoDecoderState& state = file->nr_video_stream;
    DecodePosition& position = state.position;
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        out = NrResult();
        return out;
    }
    AccuratePositionInputs in;
    in.target = target;
    in.position = position.sinceMove.lastOutputTimestamp;
    const std::int64_t targetFrame = timestampToFrame(file, target);
    in.positionFrame = in.position == noTimestamp ? -1 : timestampToFrame(file, in.position);
    in.gapFrames = in.position == noTimestamp ? std::numeric_limits<std::int32_t>::max() : targetFrame - in.positionFrame;
    in.verified = findSeekingTableRange(file, target);
    if (in.verified.start != noTimestamp) {
        in.verifiedStartFrame = timestampToFrame(file, in.verified.start);
        in.verifiedDistance = targetFrame - in.verifiedStartFrame;
    }
    in.seekFindsKeyframe = file->container.mpegClock;
    // An MPEG demuxer's index holds the places its time searches met, every one flagged as a
    // keyframe whatever it is: no keyframe index to plan by.
    if (!in.seekFindsKeyframe) in.indexedKeyframe = findIndexedKeyframe(file, target);
    if (in.indexedKeyframe != noTimestamp) {
        in.indexedFrame = timestampToFrame(file, in.indexedKeyframe);
        in.indexedDistance = targetFrame - in.indexedFrame;
    }
    in.lastSentPacketPts = position.sinceMove.lastSentPacketPts;
    if (in.seekFindsKeyframe) in.expectedKeyframeDistance = expectedKeyframeDistance(file);
    in.averageDecodeMs = state.averageDecodeMs;
    in.averageSeekMs = state.averageSeekMs;
    const AccuratePositionPlan plan = decideAccuratePosition(in);

    state.positionDecision = plan.decision;
    state.positionCurrentFrame = static_cast<std::int32_t>(in.positionFrame);
    state.positionCandidateFrame = plan.candidateFrame;
    state.continueEstimateMs = plan.continueEstimateMs;
    state.seekEstimateMs = plan.seekEstimateMs;

    const auto seekStart = std::chrono::steady_clock::now();
    NrResult positioned;
    if (plan.kind == positionDemuxerSeek) {
        positioned = in.seekFindsKeyframe ? repositionAtKeyframeBefore(file, target)
                                          : repositionToTimestamp(file, target, target, noTimestamp);
    } else if (plan.kind == positionVerifiedKeyframe) {
        const bool readSeekOn = file->options.read_seek.value_or(false);
        if (in.position != noTimestamp && in.position < target && readSeekOn && in.gapFrames < readSeekFrameLimit)
            readSeek(positioned, file, in.verified.start);
        else
            seekToVerifiedKeyframe(positioned, file, target, in.verified);
    }
    if (plan.kind != positionContinue) state.requestTimings.seekMs += elapsedMsSince(seekStart);
    if (!positioned.ok()) {
        out = std::move(positioned);
        return out;
    }
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        out = NrResult();
        return out;
    }
    bool overshoot = false, invalidData = false;
    NrResult decoded;
    decodeAccurateUntilTarget(decoded, file, frameIndex, target, &overshoot, &invalidData);
    const bool didPosition = plan.kind != positionContinue;
    if ((decoded.code == nrEof || invalidData) && didPosition) {
        // The target lies past the last frame: answer end of file now; a recovery would only
        // decode the file again from its start and reach the same end.
        if (!invalidData && endedBeforeTarget(file, decoded, target)) {
            out = std::move(decoded);
            return out;
        }
        return recoverAccurateSeek(out, file, frameIndex, target, outSlot);
    }
    if (!decoded.ok()) {
        out = std::move(decoded);
        return out;
    }
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        *outSlot = slot;
        out = NrResult();
        return out;
    }
    if (overshoot) return recoverAccurateSeek(out, file, frameIndex, target, outSlot);
    out = nrUnknownError(file, "decoded requested frame {} but could not verify its presentation range in the decode cache",
                         frameIndex);
    return out;
}
