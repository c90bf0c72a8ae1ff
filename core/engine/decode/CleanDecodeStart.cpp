#include "engine/decode/CleanDecodeStart.h"

#include "engine/state/TimestampRange.h"

bool isCleanDecodeStart(const AVFrame* frame, std::int64_t keyframePacketPts) {
    if (frame == nullptr || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) return false;
    if (frame->key_frame != 0) return true;
    const std::int64_t ts = frameTimestampWithSource(frame).timestamp;
    return keyframePacketPts != AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE && ts >= keyframePacketPts;
}

void noteKeyframeSentForCleanStart(DecodePosition& position, std::int64_t pts) {
    if (position.sinceMove.awaitingCleanStart && position.sinceMove.cleanStartKeyframePts == AV_NOPTS_VALUE)
        position.sinceMove.cleanStartKeyframePts = pts;
}

// After a reposition, output before the first clean decode start is dropped: it was built on
// references the decoder never received. The first clean start opens the gate.
bool passesCleanStartGate(DecodePosition& position, const AVFrame* frame) {
    if (!position.sinceMove.awaitingCleanStart) return true;
    if (!isCleanDecodeStart(frame, position.sinceMove.cleanStartKeyframePts)) return false;
    position.sinceMove.awaitingCleanStart = 0;
    return true;
}
