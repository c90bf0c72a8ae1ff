// The rule that decides where decoder output starts to count after a reposition.
#include <gtest/gtest.h>

#include "engine/decode/CleanDecodeStart.h"

namespace {

struct Case {
    const char* name;
    int keyFrame;
    int flags;
    std::int64_t pts;
    // AV_NOPTS_VALUE means that no keyframe packet was sent.
    std::int64_t keyframePacketPts;
    bool clean;
};

// The corrupt flag overrules everything else. Without it a keyframe passes alone, while another
// picture needs a timestamp not below the packet's: against 100, 99 fails and 100 passes.
TEST(CleanDecodeStart, KeyframeOrPresentedAfterTheFirstKeyframePacketAndNotCorrupt) {
    constexpr std::int64_t none = AV_NOPTS_VALUE;
    const Case cases[] = {
        {"keyframe", 1, 0, 100, none, true},
        {"corrupt keyframe", 1, AV_FRAME_FLAG_CORRUPT, 100, none, false},
        {"inter picture, no keyframe packet sent", 0, 0, 100, none, false},
        {"leading picture before the keyframe packet", 0, 0, 99, 100, false},
        {"picture at the keyframe packet (its own picture discarded)", 0, 0, 100, 100, true},
        {"picture after the keyframe packet", 0, 0, 140, 100, true},
        {"corrupt picture after the keyframe packet", 0, AV_FRAME_FLAG_CORRUPT, 140, 100, false},
        {"untimed inter picture", 0, 0, none, 100, false},
    };
    AVFrame* frame = av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    for (const Case& c : cases) {
        frame->key_frame = c.keyFrame;
        frame->flags = c.flags;
        frame->pts = c.pts;
        // Both timestamps get the same value and pkt_dts stays unset, so in the untimed case no
        // other field can supply a time.
        frame->best_effort_timestamp = c.pts;
        frame->pkt_dts = none;
        EXPECT_EQ(isCleanDecodeStart(frame, c.keyframePacketPts), c.clean) << c.name;
    }
    // A null frame has to be answered with false.
    EXPECT_FALSE(isCleanDecodeStart(nullptr, none));
    av_frame_free(&frame);
}

}  // namespace
