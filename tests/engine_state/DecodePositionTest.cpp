// The decode position's records by lifetime and the scoped sink of a request's seek events.
#include <gtest/gtest.h>

#include "engine/state/DecodePosition.h"

namespace {

// Every record gets a value other than its reset value first, so a field that the reset skips, or
// one that it clears wrongly, shows up below.
TEST(DecodePosition, AResetStartsOnlyTheRecordSinceTheMoveAfresh) {
    DecodePosition position;
    position.forFile.firstFrameIndex = 3;
    position.forFile.timeWentBackwards = 1;
    position.forRequest.overshootAfterSeek = 1;
    markSeekInPosition(position, 7, 280, 270, false);
    recordSentPacket(position, 280);
    position.sinceMove.lastOutputTimestamp = 280;
    position.sinceMove.outputGap = 1;
    position.sinceMove.atVerifiedKeyframe = 1;
    // Checks that the seek really set the flag. Without this, the later expectation of 0 would
    // pass even if the reset never touched it.
    ASSERT_EQ(position.sinceMove.awaitingCleanStart, 1);

    resetDecodePosition(position);
    const DecodePositionSinceMove& since = position.sinceMove;
    EXPECT_EQ(since.state, decodePositionReset);
    EXPECT_EQ(since.lastSentPacketPts, AV_NOPTS_VALUE);
    EXPECT_TRUE(since.sentPacketPts.empty());
    EXPECT_EQ(since.lastOutputTimestamp, AV_NOPTS_VALUE);
    EXPECT_EQ(since.seekKeyframeTimestamp, AV_NOPTS_VALUE);
    EXPECT_EQ(since.seekTimestamp, AV_NOPTS_VALUE);
    EXPECT_EQ(since.outputGap, 0);
    EXPECT_EQ(since.atVerifiedKeyframe, 0);
    EXPECT_EQ(since.awaitingCleanStart, 0);
    EXPECT_EQ(since.cleanStartKeyframePts, AV_NOPTS_VALUE);
    // What the file and the running request learned stays.
    EXPECT_EQ(position.forFile.firstFrameIndex, 3);
    EXPECT_EQ(position.forFile.timeWentBackwards, 1);
    EXPECT_EQ(position.forRequest.overshootAfterSeek, 1);
}

// Sinks behave like a stack: a new one takes over the recording, and its end gives it back to the
// one before. They must end in reverse order of creation, which the nested blocks ensure.
TEST(DecodePosition, ANestedSinkHandsTheEventsBackWhenItEnds) {
    DecodePosition position;
    std::vector<SeekEvent> outer, inner;
    {
        const SeekEventSink request(position, outer);
        markSeekInPosition(position, 1, 40, 40, false);
        {
            const SeekEventSink call(position, inner);
            markSeekInPosition(position, 2, 80, 80, false);
        }
        EXPECT_TRUE(position.recordsSeekEvents());
        // The inner sink has ended, so this seek goes to the outer list, which ends up with seeks
        // 1 and 3.
        markSeekInPosition(position, 3, 120, 120, false);
    }
    EXPECT_FALSE(position.recordsSeekEvents());
    // No sink is left, so seek 4 is dropped; the list sizes below prove that it reached neither
    // vector.
    markSeekInPosition(position, 4, 160, 160, false);
    ASSERT_EQ(outer.size(), 2u);
    EXPECT_EQ(outer[0].first, 1);
    EXPECT_EQ(outer[1].first, 3);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(inner[0].first, 2);
}

}  // namespace
