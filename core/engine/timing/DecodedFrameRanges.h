#pragma once
// The time ranges a decoded frame presents, given when it lands in the decoder's active slot: the
// accurate range (the timestamps that ask for exactly this frame) and the fast range (those the
// fast lookup answers with it), together with the end of the frame before it.
#include <cstdint>

#include "foundation/NrResult.h"

struct nr_file;

// The ranges of the frame just decoded into the active slot, and the end of the previous slot's.
// fastStep is {k, n} of the fast lookup ({0, 0} for every other caller); stateBefore is the decode
// position's state before the frame was decoded. *frameTimestamp (when given) receives the frame's
// time. Code 2 when decoding went on but the previous slot holds no placed frame (the position is
// reset); a frame earlier than the previous one makes the previous slot active again.
NrResult assignDecodedFrameRanges(nr_file* file, std::int64_t target, std::int64_t* frameTimestamp,
                                  const std::int64_t fastStep[2], std::int32_t stateBefore);
// At the end of the stream: the last decoded frame presents through its duration.
void extendLastFrameRangeAtEnd(nr_file* file);
