#include "engine/seek/DropOutPlacement.h"

#include "engine/decode/DecoderSlots.h"
#include "engine/state/TimestampRange.h"
#include "engine/timing/PictureAfterGap.h"

namespace {

// The presentation time of a slot's picture; unknown when the slot holds none or the frame's time
// is not a presentation time.
std::int64_t presentedAt(const DecodedFrameSlot& slot) {
    if (!slotHoldsFrame(slot) || slot.accurate.start == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const FrameTimestamp ts = frameTimestampWithSource(slot.frame);
    return isPresentationTimestamp(ts) ? ts.timestamp : AV_NOPTS_VALUE;
}

}  // namespace

DecodedFrameSlot* placeTargetBetweenLandedPictures(nr_file* file, std::int64_t targetTs) {
    VideoDecoderState& state = file->nr_video_stream;
    const DecodePosition& position = state.position;
    // Only a landing at a known keyframe whose clean start has come out: every picture after the
    // keyframe's then decodes as it does from the start.
    const std::int64_t keyframe = position.sinceMove.seekKeyframeTimestamp;
    if (targetTs == AV_NOPTS_VALUE || keyframe == AV_NOPTS_VALUE || position.sinceMove.awaitingCleanStart ||
        position.sinceMove.state != decodePositionDecoding)
        return nullptr;
    DecodedFrameSlot& later = state.handles.slots[state.handles.activeSlot];
    DecodedFrameSlot& earlier = state.handles.slots[state.handles.activeSlot ^ 1];
    const std::int64_t before = presentedAt(earlier), after = presentedAt(later);
    if (before == AV_NOPTS_VALUE || after == AV_NOPTS_VALUE || before < keyframe || !(before < targetTs && targetTs < after))
        return nullptr;
    // Not joined yet: the earlier picture's range ends at its own time. Packets the decoder refused
    // between the two leave their frames refused.
    if (earlier.accurate.end != before || later.accurate.start != after) return nullptr;
    if (position.sinceMove.refusedGapFirst != AV_NOPTS_VALUE) return nullptr;
    const std::int64_t afterGap = pictureAfterGapStart(file, before, after);
    if (afterGap == AV_NOPTS_VALUE) return nullptr;
    earlier.accurate.end = afterGap - 1;
    later.accurate.start = afterGap;
    earlier.verified = 1;
    later.verified = 1;
    return findDecoderSlotForTimestamp(file, targetTs);
}
