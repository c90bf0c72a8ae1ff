/*
 * Manages the decoder's two picture slots, of which activeSlot names the one being filled.
 * Rotation keeps the latest timed picture in place and frees the other slot for the next, handing
 * its old picture to the global frame cache when its range is complete. The two lookups answer a
 * target time from pictures still held, by fast range or by verified presentation.
 */
#include "engine/decode/DecoderSlots.h"

#include "engine/decode/GlobalFrameCache.h"
#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/timing/Timestamps.h"

namespace {

// Unreferencing drops the picture buffers but keeps the AVFrame objects for reuse, which is why
// holdsFrame looks at buf[0] and not just at the pointer.
void emptySlot(DecodedFrameSlot& slot) {
    slot.accurate = TimestampRange{};
    slot.fast = TimestampRange{};
    slot.verified = 0;
    slot.forward = 0;
    if (slot.frame != nullptr) av_frame_unref(slot.frame);
    if (slot.sidecar != nullptr) av_frame_unref(slot.sidecar);
}

bool holdsFrame(const DecodedFrameSlot& slot) { return slot.frame != nullptr && slot.frame->buf[0] != nullptr; }

}  // namespace

void clearDecoderSlots(nr_file* file) {
    for (DecodedFrameSlot& slot : file->nr_video_stream.handles.slots) emptySlot(slot);
}

DecodedFrameSlot& inactiveDecoderSlot(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    return state.handles.slots[state.handles.activeSlot ^ 1];
}

DecodedFrameSlot& rotateDecoderSlots(nr_file* file) {
    VideoDecoderState& state = file->nr_video_stream;
    DecodedFrameSlot& active = state.handles.slots[state.handles.activeSlot];
    // Switches only when the active slot holds a picture with a known start. With slot 0 active
    // and timed, slot 1 becomes active and slot 0 stays available to lookups; an untimed picture
    // is dropped and its slot reused.
    if (holdsFrame(active) && active.accurate.start != AV_NOPTS_VALUE) state.handles.activeSlot ^= 1;
    DecodedFrameSlot& slot = state.handles.slots[state.handles.activeSlot];
    // Must run before emptySlot, which clears the range and the picture that the cache needs. A
    // picture reaching the unfinished end of a file is not cached.
    if (slot.accurate.start != AV_NOPTS_VALUE && slot.accurate.end != AV_NOPTS_VALUE && holdsFrame(slot) &&
        !reachesUnfinishedEnd(file, slot))
        storeFrameInCache(file->id, slot);
    emptySlot(slot);
    return slot;
}

void releaseD3D11Sidecar(DecodedFrameSlot& slot) {
    if (slot.sidecar != nullptr && slot.sidecar->format == AV_PIX_FMT_D3D11) av_frame_unref(slot.sidecar);
}

// The active slot wins when both fast ranges contain the target.
DecodedFrameSlot* findDecoderSlotInFastRange(VideoDecoderState& state, std::int64_t target) {
    DecodedFrameSlot& active = state.handles.slots[state.handles.activeSlot];
    if (rangeContains(active.fast, target)) return &active;
    DecodedFrameSlot& inactive = state.handles.slots[state.handles.activeSlot ^ 1];
    if (rangeContains(inactive.fast, target)) return &inactive;
    return nullptr;
}

// Checks slots in index order, whichever is active, and skips empty ones. The result points into
// the file's own slot, so a later rotation or clear can empty it.
DecodedFrameSlot* findDecoderSlotForTimestamp(nr_file* file, std::int64_t target) {
    const TimestampConversion conversion = makeTimestampConversion(file, target);
    for (DecodedFrameSlot& slot : file->nr_video_stream.handles.slots) {
        if (!holdsFrame(slot)) continue;
        if (verifyPresentationInRange(frameTimestampWithSource(slot.frame), slot.accurate, slot.verified != 0,
                                      slot.forward != 0, conversion))
            return &slot;
    }
    return nullptr;
}
