#pragma once
// A target inside a drop-out: a recording that lost bytes in mid-GOP (the packet after the hole
// corrupt) shows no picture for the times in the hole; the constant-rate frame grid holds the last
// picture before the hole until the first one after it is due. Decoding on from a keyframe
// before the hole brings out both pictures, but a frame sent that never came out lies between them,
// so the decode loop does not join them as it does when decoding from the start. This places the
// target between such a pair at once instead of walking the recovery back to the start.
#include <cstdint>

#include "engine/state/NrFile.h"

// After a landing at a keyframe decoded past the target: when the two decoder slots hold a picture
// before the target and one after it, both decoded since the landing, and the time between them
// is a gap the frame grid fills by holding the earlier picture, joins them as decoding from the
// start would and returns the slot that presents the target; null otherwise (nothing changed).
DecodedFrameSlot* placeTargetBetweenLandedPictures(nr_file* file, std::int64_t targetTs);
