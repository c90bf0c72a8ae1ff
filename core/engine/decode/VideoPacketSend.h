#pragma once
// Handing one video packet to the decoder: the decode loop's feed and the planner's read seek
// both send through here, so that every packet the decoder takes is recorded the same way.
#include <optional>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Sends the packet to the decoder, records it in the positioning state (a keyframe also for the
// clean-start gate) and unreferences it. An empty optional when the decoder took it; otherwise
// the failure (code 4 on out of memory). invalidData (when given) tells whether the decoder
// refused the packet as invalid data. With refusedInRow (the decode loop's count of refusals in a
// row), a damaged packet the decoder refuses while decoding runs is skipped: an empty optional
// (engine/decode/DecoderDamage.h).
std::optional<NrResult> sendVideoPacket(nr_file* file, AVPacket* packet, bool* invalidData,
                                        int* refusedInRow = nullptr);
