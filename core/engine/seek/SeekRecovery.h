#pragma once
// The accurate seek's recovery: when a move landed wrong (decoding overshot the target, met invalid
// data or the end of the file), the target is placed from the landing when its pictures bracket it
// inside a drop-out (DropOutPlacement.h), else decoded again from the seeking table's keyframe for
// it, then from anchors further and further back, down to the start of the file.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Decodes on until a frame presents the target: *overshoot when a placed frame after the target
// came out first, *invalidData when the decoder met invalid data (it is flushed then).
NrResult decodeAccurateUntilTarget(nr_file* file, int frameIndex, std::int64_t targetTs, bool* overshoot,
                                   bool* invalidData);
// The recovery of an accurate request: the slot presenting the target, or the failure.
NrResult recoverAccurateSeek(nr_file* file, int frameIndex, std::int64_t targetTs, DecodedFrameSlot** outSlot);

// True when the result is an end of file reached after the decoder delivered frames that all lie
// before the target: the target is past the last frame and no earlier anchor can change that.
bool endedBeforeTarget(const nr_file* file, const NrResult& result, std::int64_t targetTs);
