#include "engine/seek/FrameDecodeDriver.h"

#include "engine/decode/DecodeLoop.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/seek/Reposition.h"
#include "foundation/Logger.h"

namespace {

// A failed negotiation: the reopened decoder reads afresh, or the recovery's failure stands.
NrResult readAfterNegotiationRecovery(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                                      const std::int64_t fastStep[2], bool* invalidData) {
    NrResult reopened = reopenVideoStreamAfterHardwareNegotiationFailure(file, targetTimestamp);
    if (!reopened.ok()) return reopened;
    return readNextFrame(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
}

}  // namespace

NrResult readNextFrame(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                       const std::int64_t fastStep[2], bool* invalidData) {
    FrameDecodeStep step = decodeFrameIntoSlot(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    if (step.outcome == DecodeOutcome::hardwareNegotiationFailed)
        return readAfterNegotiationRecovery(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    if (step.outcome != DecodeOutcome::outOfMemory) return std::move(step.result);
    ZEL_LOG_WARN("Decoder ran out of frame memory, resetting and retrying at timestamp {}", targetTimestamp);
    NrResult repositioned = repositionAtOrBeforeTarget(file, targetTimestamp);
    if (!repositioned.ok()) return repositioned;
    step = decodeFrameIntoSlot(file, targetTimestamp, frameTimestamp, fastStep, invalidData, DecodeErrorRetry::never);
    if (step.outcome == DecodeOutcome::hardwareNegotiationFailed)
        return readAfterNegotiationRecovery(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    return std::move(step.result);
}
