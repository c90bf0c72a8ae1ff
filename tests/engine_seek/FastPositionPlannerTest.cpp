// The fast lookup's position plan as a table of inputs and the plan each gives.
#include <gtest/gtest.h>

#include "engine/seek/FastPositionPlanner.h"

namespace {

// Marks both a missing decode position in the inputs and a missing keyframe range in the expected
// plan.
constexpr std::int64_t none = AV_NOPTS_VALUE;

// 1 frame = 1 timestamp unit.
FastPositionInputs fastAt(std::int64_t position, std::int64_t target) {
    FastPositionInputs in;
    in.target = target;
    in.position = position;
    // Going from 100 to 150 gives 50, and from 100 back to 40 gives -60. Without a position the
    // gap is set to 0, because subtracting AV_NOPTS_VALUE, the smallest 64-bit value, would
    // overflow.
    in.gapFrames = position == none ? 0 : target - position;
    return in;
}

FastPositionInputs withRange(FastPositionInputs in, std::int64_t start) {
    // The last value lies ten units past the target, so with a start of 110 and a target of 120
    // the range is 110 to 130 and holds the target.
    in.keyframeRange = SeekingTableRange{start, start, in.target + 10};
    return in;
}

FastPositionInputs withSent(FastPositionInputs in, std::int64_t pts) {
    in.lastSentPacketPts = pts;
    return in;
}

FastPositionInputs withCached(FastPositionInputs in) {
    in.cachedFramePresents = true;
    return in;
}

// One case: the inputs and the three plan fields checked. A rangeStart of none means the plan
// carries no range, even where the inputs had one.
struct FastRow {
    const char* what;
    FastPositionInputs in;
    int kind;
    int reads;
    std::int64_t rangeStart;
};

TEST(FastPositionPlanner, Table) {
    // Some rows pin a boundary. Without a range, a gap of 50 continues and 51 repositions; packets
    // sent up to 130 cover target 120, while 115 falls short and the plan goes to the keyframe at
    // 110.
    const FastRow rows[] = {
        {"nothing decoded yet", fastAt(none, 100), fastPositionReposition, 1, none},
        {"at the target", fastAt(100, 100), fastPositionContinue, 2, none},
        {"behind, a cached frame presents it", withCached(fastAt(100, 40)), fastPositionCachedFrame, 2, none},
        {"behind, nothing cached", fastAt(100, 40), fastPositionReposition, 1, none},
        {"two frames ahead", withRange(fastAt(100, 102), 101), fastPositionContinue, 2, none},
        {"already sent to the decoder", withSent(withRange(fastAt(100, 120), 110), 130), fastPositionContinue, 2, none},
        {"sent packets end before the target", withSent(withRange(fastAt(100, 120), 110), 115),
         fastPositionVerifiedKeyframe, 2, 110},
        {"no range, short gap", fastAt(100, 150), fastPositionContinue, 2, none},
        {"no range, long gap", fastAt(100, 151), fastPositionReposition, 1, none},
        {"range starts at or before the position", withRange(fastAt(100, 180), 100), fastPositionContinue, 2, none},
        {"range ahead of the position", withRange(fastAt(100, 180), 175), fastPositionVerifiedKeyframe, 2, 175},
    };
    for (const FastRow& row : rows) {
        SCOPED_TRACE(row.what);
        const FastPositionPlan plan = planFastPosition(row.in);
        EXPECT_EQ(plan.kind, row.kind);
        EXPECT_EQ(plan.reads, row.reads);
        EXPECT_EQ(plan.keyframeRange.start, row.rangeStart);
    }
}

}  // namespace
