#include "engine/seek/DropOutPlacement.h"

#include "engine/decode/DecoderSlots.h"
#include "engine/state/TimestampRange.h"
#include "engine/timing/PictureAfterGap.h"

namespace {

constexpr std::int64_t noTimestamp = AV_NOPTS_VALUE;

// The presentation time of a slot's picture; unknown when the slot holds none or the frame's time
// is not a presentation time.
std::int64_t presentedAt(const DecodedFrameSlot& slot) {
    if (!slotHoldsFrame(slot) || slot.accurate.start == noTimestamp) return noTimestamp;
    const FrameTimestamp ts = frameTimestampWithSource(slot.frame);
    return isPresentationTimestamp(ts) ? ts.timestamp : noTimestamp;
}

}  // namespace

DecodedFrameSlot* placeTargetBetweenLandedPictures(nr_file* file, std::int64_t targetTs) {
    VideoDecoderState& state = file->nr_video_stream;
    const DecodePosition& position = state.position;
    // Only a landing at a known keyframe whose clean start has come out: every picture after the
    // keyframe's then decodes as it does from the start.
    const std::int64_t keyframe = position.sinceMove.seekKeyframeTimestamp;
    if (targetTs == noTimestamp || keyframe == noTimestamp || position.sinceMove.awaitingCleanStart ||
        position.sinceMove.state != decodePositionDecoding)
        return nullptr;
    DecodedFrameSlot& later = state.handles.slots[state.handles.activeSlot];
    DecodedFrameSlot& earlier = state.handles.slots[state.handles.activeSlot ^ 1];
    const std::int64_t before = presentedAt(earlier), after = presentedAt(later);
    if (before == noTimestamp || after == noTimestamp || before < keyframe || !(before < targetTs && targetTs < after))
        return nullptr;
    // Not joined yet: the earlier picture's range ends at its own time. Packets the decoder refused
    // between the two leave their frames refused.
    if (earlier.accurate.end != before || later.accurate.start != after) return nullptr;
    if (position.sinceMove.refusedGapFirst != noTimestamp) return nullptr;
    const std::int64_t afterGap = pictureAfterGapStart(file, before, after);
    if (afterGap == noTimestamp) return nullptr;
    earlier.accurate.end = afterGap - 1;
    later.accurate.start = afterGap;
    earlier.verified = 1;
    later.verified = 1;
    return findDecoderSlotForTimestamp(file, targetTs);
}
