// The positioning decision of the accurate seek planner, with injected cost averages.
#include <gtest/gtest.h>

#include <string>

#include "engine/seek/SeekPlanner.h"

namespace {

// 1 frame = 1 timestamp unit: frame numbers and timestamps coincide.
AccuratePositionInputs accurateAt(std::int64_t position, std::int64_t target) {
    AccuratePositionInputs in;
    in.target = target;
    in.position = position;
    // An unknown position has no frame number, so -1 stands in, and the gap is pinned to the
    // largest 32-bit int. Subtracting AV_NOPTS_VALUE, the smallest int64, from a target would
    // overflow, so the gap must not be computed in that case.
    in.positionFrame = position == AV_NOPTS_VALUE ? -1 : position;
    in.gapFrames = position == AV_NOPTS_VALUE ? 2147483647 : target - position;
    return in;
}

// Takes and returns the inputs by value, so the helpers can be nested around accurateAt(). The
// range reaches 10 past the target, which therefore lies inside the group. The distance counts the
// frames from the keyframe to the target: target 1500 and start 1490 give 10.
AccuratePositionInputs withVerified(AccuratePositionInputs in, std::int64_t start) {
    in.verified = SeekingTableRange{start, start, in.target + 10};
    in.verifiedStartFrame = start;
    in.verifiedDistance = in.target - start;
    return in;
}

// Leaves a verified keyframe in place, so one row can offer both kinds and the planner has to
// choose.
AccuratePositionInputs withIndexed(AccuratePositionInputs in, std::int64_t keyframe) {
    in.indexedKeyframe = keyframe;
    in.indexedFrame = keyframe;
    in.indexedDistance = in.target - keyframe;
    return in;
}

// A container without a keyframe index whose seeks search the keyframe before the target.
AccuratePositionInputs unindexed(AccuratePositionInputs in, std::int64_t keyframeInterval) {
    // No keyframe position is given here, only how far before the target one is expected. The
    // planner can then estimate a seek but has no candidate frame to name, so such rows expect
    // candidate -1.
    in.seekFindsKeyframe = true;
    in.expectedKeyframeDistance = keyframeInterval;
    return in;
}

// One row of inputs and the whole plan expected for them. Kind 0 continues, 1 seeks, and 2 seeks
// to a verified keyframe. A candidate or estimate of -1 means the plan carries none, as when the
// decision falls before costs are compared.
struct AccurateRow {
    const char* what;
    AccuratePositionInputs in;
    std::string decision;
    int kind;
    int candidate;
    double continueMs;
    double seekMs;
};

// Rows that set no averages rely on the defaults, which their estimates show to be 1 ms per
// decoded frame and 2 ms per seek.
TEST(SeekPlannerDecision, TableWithInjectedCosts) {
    AccuratePositionInputs costly = withVerified(accurateAt(1000, 1500), 1490);
    costly.averageDecodeMs = 4.0;
    costly.averageSeekMs = 30.0;
    AccuratePositionInputs queued = accurateAt(100, 110);
    // Packets up to 115 have gone to the decoder, so target 110 lies between the position, 100,
    // and the last packet sent. Its picture comes out without a move.
    queued.lastSentPacketPts = 115;
    // With keyframes at 200 and 450 for target 500, the later one costs 50 + 2 = 52 ms against 300
    // + 2 = 302 ms, so the indexed one is expected. In the unindexed short step the target is 30
    // ahead, less than the interval of 50, and the row expects no estimates at all.
    const AccurateRow rows[] = {
        {"fresh file, no table entry", accurateAt(AV_NOPTS_VALUE, 40), "seek_without_decoded_frame", 1, -1, -1, -1},
        {"fresh file, table entry", withVerified(accurateAt(AV_NOPTS_VALUE, 40), 25),
         "seek_without_decoded_frame_verified_keyframe", 2, 25, -1, -1},
        {"backward, no table", accurateAt(100, 40), "seek_backward", 1, -1, -1, -1},
        {"backward, table", withVerified(accurateAt(100, 40), 25), "seek_backward_verified_keyframe", 2, 25, -1, -1},
        {"at target", accurateAt(100, 100), "continue_at_target", 0, -1, -1, -1},
        {"two ahead", accurateAt(100, 102), "continue_short_forward", 0, -1, -1, -1},
        {"target among queued packets", queued, "continue_queued_packets", 0, -1, -1, -1},
        // 3 ahead, keyframe 2 before the target: continue 3 ms, seek 2 + 2 = 4 ms, threshold 2 + 4.
        {"seek not cheaper", withVerified(accurateAt(100, 103), 101), "continue_forward_seek_not_cheaper", 0, 101, 3.0, 4.0},
        // 500 ahead, keyframe 10 before: continue 2000 ms, seek 40 + 30 = 70 ms.
        {"verified keyframe pays off", costly, "seek_forward_verified_keyframe_cost", 2, 1490, 2000.0, 70.0},
        {"later indexed keyframe wins", withIndexed(withVerified(accurateAt(0, 500), 200), 450),
         "seek_forward_indexed_keyframe_cost", 1, 450, 500.0, 52.0},
        {"verified keyframe not ahead", withVerified(accurateAt(100, 400), 50), "continue_verified_keyframe_not_ahead", 0, -1,
         -1, -1},
        {"no keyframe known", accurateAt(100, 400), "continue_forward_unknown_keyframe", 0, -1, -1, -1},
        // 300 ahead, keyframes every 50: continue 300 ms, seek 50 + 2 = 52 ms.
        {"unindexed far jump", unindexed(accurateAt(100, 400), 50), "seek_forward_unindexed_cost", 1, -1, 300.0, 52.0},
        {"unindexed short step", unindexed(accurateAt(100, 130), 50), "continue_forward_unknown_keyframe", 0, -1, -1, -1},
        {"unindexed, table group holds the target", unindexed(withVerified(accurateAt(100, 400), 50), 50),
         "continue_verified_keyframe_not_ahead", 0, -1, -1, -1},
    };
    for (const AccurateRow& row : rows) {
        const AccuratePositionPlan plan = decideAccuratePosition(row.in);
        // The decision is compared by name, so renaming one breaks this table. The row's
        // description is printed with each failure, and EXPECT lets the remaining rows run.
        EXPECT_EQ(positionDecisionName(plan.decision), row.decision) << row.what;
        EXPECT_EQ(plan.kind, row.kind) << row.what;
        EXPECT_EQ(plan.candidateFrame, row.candidate) << row.what;
        EXPECT_DOUBLE_EQ(plan.continueEstimateMs, row.continueMs) << row.what;
        EXPECT_DOUBLE_EQ(plan.seekEstimateMs, row.seekMs) << row.what;
    }
}

// The ten percent are taken from the cost of continuing, and the two frames from the average
// decode time. At 1 ms per frame the two-frame part governs gaps below 20 frames and the
// percentage longer ones.
TEST(SeekPlannerDecision, SavingMustExceedTenPercentAndTwoFrames) {
    // 100 ahead at 1 ms: a keyframe 80 before the target costs 80 + 2 = 82 and saves 18, more
    // than max(10, 2): seek. One 89 before costs 91 and saves 9: continue.
    EXPECT_EQ(decideAccuratePosition(withVerified(accurateAt(0, 100), 20)).kind, positionVerifiedKeyframe);
    EXPECT_EQ(decideAccuratePosition(withVerified(accurateAt(0, 100), 11)).kind, positionContinue);
    // The kind alone would also be positionContinue if no keyframe were known. The decision proves
    // that the keyframe was found and lost on cost.
    EXPECT_EQ(decideAccuratePosition(withVerified(accurateAt(0, 100), 11)).decision,
              PositionDecision::continueForwardSeekNotCheaper);
}

}  // namespace
