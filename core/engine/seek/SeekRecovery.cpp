/*
 * Brings the decoder back to a requested frame after a landing that missed it, trying one starting
 * point after another until a decoder slot presents the target. Each try moves the decoder,
 * decodes forward through decodeAccurateUntilTarget and then searches the slots. All tries work on
 * the same video state of the nr_file, so a move has to come before each decode. The retries stop
 * early once endedBeforeTarget shows that the target lies past the last frame.
 */
#include "engine/seek/SeekRecovery.h"

#include <chrono>

#include <fmt/format.h>

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/seek/DropOutPlacement.h"
#include "engine/seek/FrameDecodeDriver.h"
#include "engine/seek/Reposition.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

// One step of the recovery: decode to the target and look for the slot that presents it.
NrResult decodeUntilTargetAndFindSlot(nr_file* file, int frameIndex, std::int64_t targetTs, bool* invalidData,
                                      DecodedFrameSlot** outSlot) {
    bool overshoot = false;
    NrResult result = decodeAccurateUntilTarget(file, frameIndex, targetTs, &overshoot, invalidData);
    // An overshoot also comes back as nrOk, so this lookup decides whether the target was really
    // missed; the drop-out placement is tried only when no slot holds it. *outSlot must be null on
    // entry, as a failed decode leaves it untouched.
    if (result.ok() || result.code == nrEof) *outSlot = findDecoderSlotForTimestamp(file, targetTs);
    if (*outSlot == nullptr && result.ok() && overshoot) *outSlot = placeTargetBetweenLandedPictures(file, targetTs);
    return result;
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

// Positions the decoder at the anchor frame for a recovery attempt.
NrResult positionAtAnchor(nr_file* file, std::int64_t anchor) {
    // Anchor 0 goes to the stream start directly, without a timestamp.
    if (anchor > 0) {
        const std::int64_t ts = frameToTimestamp(file, static_cast<std::int32_t>(anchor));
        return repositionToTimestamp(file, ts, ts, AV_NOPTS_VALUE);
    }
    return seekToVideoStart(file);
}

}  // namespace

bool endedBeforeTarget(const nr_file* file, const NrResult& result, std::int64_t targetTs) {
    // Only frames delivered since the last move count. With none, an end of file says nothing
    // about the target, so the result is false and the caller may still try an earlier anchor.
    const std::int64_t last = file->nr_video_stream.position.sinceMove.lastOutputTimestamp;
    return result.code == nrEof && last != AV_NOPTS_VALUE && targetTs != AV_NOPTS_VALUE && last < targetTs;
}

NrResult decodeAccurateUntilTarget(nr_file* file, int frameIndex, std::int64_t targetTs, bool* overshoot,
                                   bool* invalidData) {
    *overshoot = false;
    *invalidData = false;
    VideoDecoderState& state = file->nr_video_stream;
    std::int64_t last = AV_NOPTS_VALUE;
    std::int64_t count = 0;
    static const std::int64_t noFastStep[2] = {0, 0};
    for (;;) {
        std::int64_t ts = AV_NOPTS_VALUE;
        NrResult read = readNextFrame(file, targetTs, &ts, noFastStep, invalidData);
        if (*invalidData) flushVideoDecoder(file);
        if (read.code == nrEof) {
            // The last picture can cover the target without carrying its exact timestamp, so
            // reaching the end is still a success when a slot holds it.
            if (findDecoderSlotForTimestamp(file, targetTs) != nullptr) return NrResult();
            if (last != AV_NOPTS_VALUE && last < targetTs)
                ZEL_LOG_FN(zlog::warning, "decodeAccurateUntilTarget",
                           "Accurate video request hit EOF before target file='{}' requested_frame={} requested_ts={} "
                           "last_got_frame={} last_got_ts={} decoded_frames={}",
                           file->path, frameIndex, targetTs, timestampToFrame(file, last), last, count);
            return NrResult(nrEof, "", "");
        }
        if (!read.ok()) return read;
        // A frame without a timestamp neither matches nor overshoots, so decoding goes on past it.
        last = ts;
        if (ts == targetTs) return NrResult();
        if (ts != AV_NOPTS_VALUE && ts > targetTs) {
            // A picture whose range already reaches back over the target (the first one decoded
            // from the start) is verified by the next frame: decoding goes on.
            const DecodedFrameSlot& active = state.handles.slots[state.handles.activeSlot];
            const std::int64_t from = active.accurate.start;
            // Example with target 3000 and a frame at 4000: a start of 3500 or an unknown start is
            // an overshoot. A start of 2000 covers the target, so an unverified frame lets the
            // loop read one more, while a verified one ends it with overshoot set and the caller's
            // slot lookup can find it.
            const bool reachesBack = from == 0 || (from != AV_NOPTS_VALUE && from <= targetTs);
            if (!reachesBack || active.verified) {
                *overshoot = true;
                return NrResult();
            }
        }
        count += 1;
    }
}

NrResult recoverAccurateSeek(nr_file* file, int frameIndex, std::int64_t targetTs, DecodedFrameSlot** outSlot) {
    VideoDecoderState& state = file->nr_video_stream;
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t framesBefore = state.request.decodedFrameCount;
    // The counters run on across requests, so the log gets the differences from these starting
    // values.
    const std::int64_t packetsBefore = state.run.videoPacketsRead, bytesBefore = state.run.videoBytesRead;
    // nrSkipped stands for "nothing tried yet" and lets the walk below begin when the seeking
    // table has no range for the target.
    NrResult result(nrSkipped, "", "");
    int attempts = 0;
    std::int64_t finalAnchor = frameIndex;
    bool reused = false, invalidData = false;
    // The landing that sent the request here may already hold the target inside a drop-out.
    DecodedFrameSlot* slot = placeTargetBetweenLandedPictures(file, targetTs);
    bool pastEnd = false;

    // A slot already placed skips the table lookup, and with it both the keyframe attempt and the
    // walk.
    const SeekingTableRange range =
        slot == nullptr ? seekingTableRangeHolding(state.seekingTable.groups, targetTs) : SeekingTableRange{};
    if (range.start != AV_NOPTS_VALUE) {
        finalAnchor = timestampToFrame(file, range.start);
        result = seekToVerifiedKeyframe(file, targetTs, range);
        attempts = 1;
        reused = true;
        if (result.ok()) result = decodeUntilTargetAndFindSlot(file, frameIndex, targetTs, &invalidData, &slot);
        pastEnd = slot == nullptr && endedBeforeTarget(file, result, targetTs);
    }
    BackStepWalker walk(file, frameIndex);
    // Any other failure ends the walk, except when invalid data came with it: an earlier anchor
    // may decode cleanly up to the target.
    while (slot == nullptr && !pastEnd &&
           (result.code == nrOk || result.code == nrEof || result.code == nrSkipped || invalidData)) {
        // Cleared before the move, since a failed move never reaches the decode that resets it,
        // and a stale true would keep the walk going after a hard error.
        invalidData = false;
        const std::int64_t anchor = walk.next();
        attempts += 1;
        finalAnchor = anchor;
        result = positionAtAnchor(file, anchor);
        if (result.ok()) result = decodeUntilTargetAndFindSlot(file, frameIndex, targetTs, &invalidData, &slot);
        // Decoding reached the end of the file before the target: an earlier anchor reaches the
        // same end, so the request ends here instead of decoding the file again from its start.
        pastEnd = slot == nullptr && endedBeforeTarget(file, result, targetTs);
        // Anchor 0 is the start of the file, so there is nothing earlier to try.
        if (slot != nullptr || anchor == 0) break;
    }
    // Stays a success whenever a slot was found, even if the last result was an error. Without a
    // slot, nrOk would wrongly read as success, so it becomes nrSkipped; other codes are passed
    // on.
    NrResult outcome;
    if (slot == nullptr && result.code == nrOk) {
        outcome = nrResultMessage(nrSkipped, fmt::format("Could not verify frame {}", frameIndex),
                                  fmt::format("Zelkor retried from the beginning of '{}' but could not verify a "
                                              "decoded presentation for the requested frame.",
                                              stripExtendedPathPrefix(file->path)));
    } else if (slot == nullptr) {
        outcome = std::move(result);
    }
    *outSlot = slot;
    logAccurateSeekRecovery(file, frameIndex, attempts, finalAnchor, reused, state.request.decodedFrameCount - framesBefore,
                            state.run.videoPacketsRead - packetsBefore, state.run.videoBytesRead - bytesBefore,
                            elapsedMsSince(start), outcome, slot != nullptr);
    return outcome;
}
