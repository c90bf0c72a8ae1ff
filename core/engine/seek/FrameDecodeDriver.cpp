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

// A frame-threaded decoder refused a damaged packet: from then on the clip decodes on one thread,
// from a keyframe at or before the target, so that every picture after the damage is the one a
// single decoder gives, whatever the threads' timing.
NrResult readAgainOnOneThread(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                              const std::int64_t fastStep[2], bool* invalidData) {
    DecoderRunStatus& run = file->nr_video_stream.run;
    run.refusedOnFrameThreads = 0;
    run.decodeOnOneThread = 1;
    NrResult repositioned = repositionAtOrBeforeTarget(file, targetTimestamp);
    if (!repositioned.ok()) return repositioned;
    FrameDecodeStep step =
        decodeFrameIntoSlot(file, targetTimestamp, frameTimestamp, fastStep, invalidData, DecodeErrorRetry::never);
    if (step.outcome == DecodeOutcome::hardwareNegotiationFailed)
        return readAfterNegotiationRecovery(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    run.refusedOnFrameThreads = 0;
    return std::move(step.result);
}

}  // namespace

NrResult readNextFrame(nr_file* file, std::int64_t targetTimestamp, std::int64_t* frameTimestamp,
                       const std::int64_t fastStep[2], bool* invalidData) {
    FrameDecodeStep step = decodeFrameIntoSlot(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    if (step.outcome == DecodeOutcome::hardwareNegotiationFailed)
        return readAfterNegotiationRecovery(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    if (step.outcome == DecodeOutcome::refusedOnFrameThreads)
        return readAgainOnOneThread(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    if (step.outcome != DecodeOutcome::outOfMemory) return std::move(step.result);
    ZEL_LOG_WARN("Decoder ran out of frame memory, resetting and retrying at timestamp {}", targetTimestamp);
    NrResult repositioned = repositionAtOrBeforeTarget(file, targetTimestamp);
    if (!repositioned.ok()) return repositioned;
    step = decodeFrameIntoSlot(file, targetTimestamp, frameTimestamp, fastStep, invalidData, DecodeErrorRetry::never);
    if (step.outcome == DecodeOutcome::hardwareNegotiationFailed)
        return readAfterNegotiationRecovery(file, targetTimestamp, frameTimestamp, fastStep, invalidData);
    return std::move(step.result);
}
