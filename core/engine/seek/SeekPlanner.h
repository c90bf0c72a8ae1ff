#pragma once
// The accurate seek planner: brings the decoder to a target frame by decoding forward or by
// seeking (to the target through the demuxer, or to a keyframe the seeking table verified),
// choosing by the estimated cost of each. The plan (inputs gathered, then decided on) and the act
// (the move, then the decode to the target) are apart; a move that lands wrong goes to the
// recovery (SeekRecovery.h).
#include <cstdint>

#include "engine/state/NrFile.h"
#include "engine/seek/Reposition.h"
#include "foundation/NrResult.h"

enum PositionKind : std::int32_t { positionContinue = 0, positionDemuxerSeek = 1, positionVerifiedKeyframe = 2 };

// Why the planner chose its move. The planner and its callers branch on the value; the name is
// only what the request's status and telemetry print.
enum class PositionDecision {
    notRequired,
    seekWithoutDecodedFrame,
    seekWithoutDecodedFrameVerifiedKeyframe,
    seekBackward,
    seekBackwardVerifiedKeyframe,
    continueAtTarget,
    continueShortForward,
    continueQueuedPackets,
    seekForwardVerifiedKeyframeCost,
    seekForwardIndexedKeyframeCost,
    seekForwardUnindexedCost,
    continueVerifiedKeyframeNotAhead,
    continueForwardUnknownKeyframe,
    continueForwardSeekNotCheaper,
    seekAfterLostReadAhead,
};

// The decision's printed name, e.g. "continue_forward_unknown_keyframe".
const char* positionDecisionName(PositionDecision decision);

// What the positioning decision reads; timestamps in the stream time base, distances in frames.
struct AccuratePositionInputs {
    std::int64_t target = AV_NOPTS_VALUE;
    std::int64_t position = AV_NOPTS_VALUE;  // last frame the decoder returned
    std::int64_t gapFrames = 0;              // frames from the position to the target
    std::int64_t positionFrame = -1;
    SeekingTableRange verified;              // table range holding the target
    std::int64_t verifiedStartFrame = -1;
    std::int64_t verifiedDistance = -1;      // frames from the range start to the target
    std::int64_t indexedKeyframe = AV_NOPTS_VALUE;
    std::int64_t indexedFrame = -1;
    std::int64_t indexedDistance = -1;
    std::int64_t lastSentPacketPts = AV_NOPTS_VALUE;
    // The container has no keyframe index and a demuxer seek first searches the keyframe before
    // the target (KeyframeSearch.h): a seek lands near the target wherever it lies.
    bool seekFindsKeyframe = false;
    // Frames from the keyframe before a target to the target at most, as far as known (the
    // usual keyframe interval); used when no keyframe ahead is known.
    std::int64_t expectedKeyframeDistance = -1;
    double averageDecodeMs = 0.0;
    double averageSeekMs = 0.0;
};

struct AccuratePositionPlan {
    PositionDecision decision = PositionDecision::notRequired;
    std::int32_t kind = positionContinue;
    std::int64_t candidateTimestamp = AV_NOPTS_VALUE;
    std::int32_t candidateFrame = -1;
    double continueEstimateMs = -1.0;
    double seekEstimateMs = -1.0;
};

// The decision table and the cost test, on explicit inputs.
AccuratePositionPlan decideAccuratePosition(const AccuratePositionInputs& in);

// The seeking-table range that holds ts; all three values unknown when none.
SeekingTableRange findSeekingTableRange(const nr_file* file, std::int64_t ts);
SeekingTableRange findFastSeekingTableRange(const nr_file* file, std::int64_t ts);
// The demuxer index's last keyframe at or before ts (an MXF demuxer without an index: the keyframe
// its seek to ts starts at); unknown when none.
std::int64_t findIndexedKeyframe(const nr_file* file, std::int64_t ts);

// The planner's inputs for a target as the decoding object shows them now.
AccuratePositionInputs gatherAccuratePositionInputs(const nr_file* file, std::int64_t target);
// The plan for a target: the inputs gathered and decided on; when nothing is known ahead of the
// position of an MPEG stream, the packets up to the target are first read ahead (queued for the
// decoder) so that the decision knows the keyframe before it. *packetLost when a packet read
// ahead could not be queued (the decoder must then move). in receives the inputs decided on.
AccuratePositionPlan planAccuratePosition(nr_file* file, std::int64_t target, AccuratePositionInputs& in,
                                          bool* packetLost);
// Carries out a plan's move (none for continue); the seek time goes to the request's timings.
NrResult moveToPlannedPosition(nr_file* file, const AccuratePositionPlan& plan, const AccuratePositionInputs& in);
// Decodes from where the decoder stands to the target and finds the slot presenting it, with the
// recovery when a move landed wrong (didPosition) or decoding overshot.
NrResult decodeToPlannedTarget(nr_file* file, int frameIndex, std::int64_t target, bool didPosition,
                               DecodedFrameSlot** outSlot);
// Plans, moves and decodes: the slot presenting frameIndex.
NrResult planAccurateSeek(nr_file* file, int frameIndex, DecodedFrameSlot** outSlot);
