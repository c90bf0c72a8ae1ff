#pragma once
// The one driver of frame decoding: every caller that wants the next decoded frame comes here. The
// decode loop below reports what happened as a value; this driver owns what follows: a decoder out
// of frame memory is repositioned at or before the target and decodes once more, and a failed
// hardware format negotiation reopens the decoder without that back-end, repositions and reads
// again.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// The next decoded frame in the active slot with its ranges: code 0 a frame, 2 the end of the
// stream, else the failure. fastStep is {k, n} of the fast lookup ({0, 0} for every other caller);
// frameTimestamp and invalidData as the decode loop's.
NrResult readNextFrame(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                       const std::int64_t fastStep[2], bool* invalidData);
