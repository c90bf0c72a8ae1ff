/*
 * Closes a video decoder and opens it again on the same stream, either without the hardware format
 * that failed negotiation or in software, then repositions it for the request's target. Both
 * recoveries take the same order: change the hardware history, check that a reopen is possible,
 * reopen, reposition. The history has to change first because the opening picks its candidates
 * from it. A failure from the check onwards closes the decoder in a final state that tells which
 * recovery failed. The retry at the end wraps the software recovery and runs the caller's lookup
 * again.
 */
#include "engine/seek/DecoderRecovery.h"

#include "engine/decode/DecodeLoop.h"
#include "engine/seek/SeekMemory.h"
#include "engine/seek/Reposition.h"
#include "engine/decode/StreamComponentOpening.h"
#include "engine/decode/DecoderThreadCount.h"
#include "engine/timing/Timestamps.h"
#include "engine/decode/VideoDecoderClose.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "foundation/EnvSwitches.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/Logger.h"
#include "gpu/DecoderNames.h"

namespace {

// The seeking table outlives the decoder: the reopened one starts from what this one learned.
void closeDecoderForReopen(nr_file* file) {
    // Stored before the close, while the stream state still holds the groups and the key they are
    // stored under.
    seekMemory().store(file->nr_video_stream.seekMemoryKey, file->nr_video_stream.seekingTable.groups);
    closeVideoDecoderForReopen(file);
}

// A failed recovery leaves the decoder closed, in its final state.
NrResult closeInFinalState(nr_file* file, NrResult failure, std::int32_t finalState) {
    // This also runs after a reopen that failed or was never started, so it may follow a close
    // that reopenVideoDecoder has already done.
    closeDecoderForReopen(file);
    // Written after the close, so that this is the value that remains.
    file->nr_video_stream.handles.decoderState = finalState;
    return failure;
}

// Closes the decoder and opens it again on the same stream, the decoder state telling why while it
// opens; the hardware candidates are those the file's hardware history still allows.
NrResult reopenVideoDecoder(nr_file* file, std::int32_t reopeningState) {
    VideoDecoderState& state = file->nr_video_stream;
    closeDecoderForReopen(file);
    state.handles.decoderState = reopeningState;
    // The demuxer context and the stream index are read after the close, so
    // closeVideoDecoderForReopen has to leave both in place.
    return openStreamComponent(file, file->vid_format_ctx.ctx, state.handles.streamIndex, chooseDecoderThreadCount);
}

// Stream index 0 is valid; a negative one means no stream is selected. Both recoveries ask this
// before reopenVideoDecoder, which would otherwise pass a null context or a bad index to the
// opening.
bool canReopen(const nr_file* file) {
    return file->vid_format_ctx.ctx != nullptr && file->nr_video_stream.handles.streamIndex >= 0;
}

}  // namespace

NrResult failHardwareNegotiationRecovery(nr_file* file, NrResult failure) {
    return closeInFinalState(file, std::move(failure), videoDecoderNegotiationRecoveryFailed);
}

NrResult failSoftwareFallback(nr_file* file, NrResult failure) {
    return closeInFinalState(file, std::move(failure), videoDecoderSoftwareFallbackFailed);
}

NrResult reopenVideoStreamAfterHardwareNegotiationFailure(nr_file* file, std::int64_t targetTimestamp) {
    VideoDecoderState& state = file->nr_video_stream;
    FailedHardwarePixelFormats& failed = state.hardwareHistory.failedFormats;
    DecodedFrameSlot& active = state.handles.slots[state.handles.activeSlot];
    if (active.frame != nullptr) av_frame_unref(active.frame);
    const std::int32_t deviceType = failed.pendingDeviceType;
    // Device type 0 is FFmpeg's "none": no back-end is pending, so there is nothing to exclude,
    // and a reopen could choose the same one again. This return leaves the decoder open, unlike
    // the failures below.
    if (deviceType == 0 || !recordFailedHardwarePixelFormat(failed))
        return nrUnknownError(file, "Cannot record failed hardware pixel-format negotiation");
    if (perfVerboseEnabled())
        ZEL_LOG_WARN("[PERF] nr_file#{} reopening video stream={} after hardware pixel-format negotiation failed "
                     "backend={}",
                     file->id, state.handles.streamIndex,
                     nameOrNullMarker(av_hwdevice_get_type_name(static_cast<AVHWDeviceType>(deviceType))));
    if (!canReopen(file))
        return failHardwareNegotiationRecovery(
            file, nrUnknownError(file, "Cannot reopen video stream after hardware negotiation failure"));
    NrResult opened = reopenVideoDecoder(file, videoDecoderReopeningAfterNegotiation);
    if (!opened.ok()) return failHardwareNegotiationRecovery(file, opened);
    // A newly opened decoder holds no reference pictures, so it cannot go on from where the
    // demuxer stands and has to be positioned for the target first.
    NrResult repositioned = repositionAtOrBeforeTarget(file, targetTimestamp);
    // A failed move closes the decoder that has just been opened, so past the recording step the
    // caller gets either a positioned decoder or a closed one.
    if (!repositioned.ok()) return failHardwareNegotiationRecovery(file, repositioned);
    return NrResult();
}

NrResult reopenVideoStreamWithSoftwareDecode(nr_file* file, std::int64_t targetTimestamp) {
    VideoDecoderState& state = file->nr_video_stream;
    // Both flags are set before anything can fail. They stay set when the reopen fails, so a later
    // call of the retry below returns its failure at once instead of reopening again.
    state.hardwareHistory.runtimeSoftwareFallback = 1;
    state.hardwareHistory.softwareRetryDone = 1;
    if (perfVerboseEnabled())
        ZEL_LOG_WARN("[PERF] nr_file#{} reopening video stream={} in software mode after runtime hardware decode "
                     "failure",
                     file->id, state.handles.streamIndex);
    if (!canReopen(file))
        return failSoftwareFallback(file, nrUnknownError(file, "Cannot reopen video stream for software fallback"));
    NrResult opened = reopenVideoDecoder(file, videoDecoderReopeningInSoftware);
    if (!opened.ok()) return failSoftwareFallback(file, opened);
    NrResult repositioned = repositionAtOrBeforeTarget(file, targetTimestamp);
    // Returns ahead of the status report, so a fallback is published only once the software
    // decoder is open and positioned.
    if (!repositioned.ok()) return failSoftwareFallback(file, repositioned);
    // The reason code goes first and the sentence is its detail.
    if (file->options.report_gpu_decode_status)
        publishRuntimeSoftwareFallback(file->id, "runtime_hardware_decode_failure", "decoder reopened in software mode");
    return NrResult();
}

NrResult retryWithSoftwareDecodeAfterRuntimeHardwareFailure(nr_file* file, NrResult&& previous, bool hardware,
                                                            std::int64_t targetTimestamp, int frameIndex,
                                                            const FrameStrategyDispatch& dispatch, AVFrame* outFrame,
                                                            AVFrame* outHardwareFrame) {
    VideoDecoderState& state = file->nr_video_stream;
    // Only a general error or lack of memory is retried. An end of stream (code 2), for example,
    // passes through unchanged even with hardware in use, and softwareRetryDone limits the retries
    // to one.
    if ((previous.code != nrError && previous.code != nrOutOfMemory) || !hardware ||
        state.hardwareHistory.softwareRetryDone)
        return std::move(previous);
    const bool decoded = outFrame != nullptr;
    ZEL_LOG_FN(zlog::warning, "retryWithSoftwareDecodeAfterRuntimeHardwareFailure",
               "Hardware video decode failed for '{}'; reopening decoder in software mode and retrying {} {}", file->path,
               decoded ? "decoded frame" : "requested frame", frameIndex);
    NrResult reopened = reopenVideoStreamWithSoftwareDecode(file, targetTimestamp);
    if (!reopened.ok()) {
        ZEL_LOG_FN(zlog::warning, "retryWithSoftwareDecodeAfterRuntimeHardwareFailure",
                   "Software fallback reopen failed for '{}'; returning original hardware decode failure", file->path);
        // The caller sees the first hardware failure, but the decoder is by now closed in the
        // software fallback's final state.
        return std::move(previous);
    }
    // The lookup runs again as the request's own: what the failed run and the reopen's reposition
    // recorded of the request goes.
    resetRequestRecords(state);
    // The failed run may have left pictures in the caller's frames; dropping their references lets
    // the second run start with blank ones.
    if (outFrame != nullptr) av_frame_unref(outFrame);
    if (outHardwareFrame != nullptr) av_frame_unref(outHardwareFrame);
    // The second run's result is returned as it is, failure included. The dispatch must hold a
    // callable, since an empty std::function throws when called.
    return dispatch();
}
