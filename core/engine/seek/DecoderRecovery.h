#pragma once
// Recovery of a video decoder opened for GPU decoding: reopening it after its hardware format
// negotiation failed (with that back-end excluded), and reopening it in software after a runtime
// hardware failure, then running the request's lookup once more. A failed recovery leaves the
// decoder closed in a final state. With the frame decode driver (FrameDecodeDriver.h) and the
// accurate seek's recovery (SeekRecovery.h) this is all the engine's recovery.
#include <cstdint>
#include <functional>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// After a decode step ended in a failed hardware format negotiation: records the failed back-end,
// reopens the decoder without it and repositions at or before the target. Ok when the decoder is
// ready to decode again; a failure that cannot be recorded leaves the negotiation pending.
NrResult reopenVideoStreamAfterHardwareNegotiationFailure(nr_file* file, std::int64_t targetTimestamp);
// Reopens the decoder without hardware decode for the rest of the file's life and repositions to
// the target.
NrResult reopenVideoStreamWithSoftwareDecode(nr_file* file, std::int64_t targetTimestamp);
// Close the decoder and set the final state (5 and 4); the failure is returned unchanged.
NrResult failHardwareNegotiationRecovery(nr_file* file, NrResult failure);
NrResult failSoftwareFallback(nr_file* file, NrResult failure);

// The request's lookup (its strategy's find call), run again by the software retry.
using FrameStrategyDispatch = std::function<NrResult()>;

// One retry in software after a lookup failed (code 1 or 4) while hardware decode was in use: the
// decoder is reopened in software, the request's records reset and the lookup run again; the first
// failure stands when the reopen fails, and is returned unchanged when no retry applies.
NrResult retryWithSoftwareDecodeAfterRuntimeHardwareFailure(nr_file* file, NrResult&& previous, bool hardwareInUse,
                                                            std::int64_t targetTimestamp, int frameIndex,
                                                            const FrameStrategyDispatch& dispatch,
                                                            AVFrame* outFrame = nullptr,
                                                            AVFrame* outHardwareFrame = nullptr);
