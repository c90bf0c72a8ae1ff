#pragma once
// The video decoder's two output slots: the active slot receives the next frame, the inactive one
// holds the frame before it; a frame leaving the slots goes to the global frame cache.
#include <cstdint>

#include "engine/state/NrFile.h"

// Both slots empty: ranges unknown, flags false, frames unreferenced (the AVFrames stay allocated).
void clearDecoderSlots(nr_file* file);
DecodedFrameSlot& inactiveDecoderSlot(nr_file* file);
// Prepares the slot for the next frame and returns it: the active slot moves on when it holds a
// decoded frame, and the frame it held before goes to the global frame cache.
DecodedFrameSlot& rotateDecoderSlots(nr_file* file);
// Unreferences the sidecar when it holds a Direct3D 11 frame.
void releaseD3D11Sidecar(DecodedFrameSlot& slot);
// The active slot, then the inactive one, whose fast range contains the target; null when none.
DecodedFrameSlot* findDecoderSlotInFastRange(VideoDecoderState& state, std::int64_t target);
// Slot 0, then slot 1, when its frame presents the target; null when neither does.
DecodedFrameSlot* findDecoderSlotForTimestamp(nr_file* file, std::int64_t target);
