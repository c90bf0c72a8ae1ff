#pragma once
// Recovery of a video decoder opened for GPU decoding: reopening it after its hardware format
// negotiation failed (with that back-end excluded), and reopening it in software after a runtime
// hardware failure. A failed recovery leaves the decoder closed in a final state.
#include <cstdint>
#include <optional>

#include "engine/open/NrFile.h"
#include "foundation/NrResult.h"

// The negotiation check after every decode of readNextFrame: nothing when no negotiation failure
// is pending, else the result readNextFrame returns (a fresh read on the reopened decoder, or the
// failure).
std::optional<NrResult> reopenVideoStreamAfterHardwareNegotiationFailure(nr_file* file, std::int64_t targetTimestamp,
                                                                         std::int64_t* frameTimestamp,
                                                                         const std::int64_t fastStep[2],
                                                                         bool* invalidData);
// Reopens the decoder without hardware decode for the rest of the file's life and repositions to
// the target.
NrResult reopenVideoStreamWithSoftwareDecode(nr_file* file, std::int64_t targetTimestamp);
// Close the decoder and set the final state (5 and 4); the failure is returned unchanged.
NrResult failHardwareNegotiationRecovery(nr_file* file, NrResult failure);
NrResult failSoftwareFallback(nr_file* file, NrResult failure);
