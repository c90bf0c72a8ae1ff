/*
 * Finds the decoded picture for a request and hands it out, either converted into the request's
 * planes or as new references to the decoded frames. The accurate and fast lookups turn the frame
 * index into a timestamp, then try the decoder slots, the global frame cache and finally a seek
 * with fresh decoding; the image lookup takes whatever picture the active slot holds, decoding one
 * if it is empty. A found picture goes through a finish step that picks the finalizer for the
 * output form: accurate ones validate it against the target, fast ones only log a distant miss.
 * The lookups share the file's decoder state, whose active slot can differ after a read.
 */
#include "engine/read/FrameLookup.h"

#include <cstdlib>

#include <fmt/format.h>

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/convert/CpuPixelConversion.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderSlots.h"
#include "engine/read/FrameValidation.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/seek/FastPositionPlanner.h"
#include "engine/seek/Reposition.h"
#include "engine/seek/SeekPlanner.h"
#include "engine/telemetry/SeekRequestLog.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"

namespace {

// Counted in frames, not timestamp ticks. A difference of exactly 200 is still accepted silently.
constexpr std::int64_t farFrameDistance = 200;

// Where the lookup hands its frame: converted into a request's planes, or as references.
struct LookupOutput {
    // Doubles as the selector of the output form: null means the decoded form, so it may be
    // dereferenced only when decoded() is false.
    FrameRequest* request = nullptr;
    AVFrame* frame = nullptr;
    // May be null in the decoded form too; the sidecar is then simply not handed out.
    AVFrame* hardwareFrame = nullptr;
    bool decoded() const { return request == nullptr; }
};

// A slot-shaped view of a cache entry; the entry keeps owning its frames.
DecodedFrameSlot slotView(const FrameCacheEntry& entry) {
    // No new frame references are taken here, so the view is usable only while the caller still
    // holds the cache handle.
    DecodedFrameSlot view;
    view.frame = entry.frame;
    view.sidecar = entry.sidecar;
    view.accurate = entry.accurate;
    view.verified = entry.verified;
    view.forward = entry.forward;
    view.fast = entry.fast;
    return view;
}

// Compares addresses, so it needs a pointer into the state's own slots; a copy such as slotView
// makes would be reported as the previous slot.
const char* slotSource(const VideoDecoderState& state, const DecodedFrameSlot* slot) {
    return slot == &state.handles.slots[state.handles.activeSlot] ? "decoder_active" : "decoder_previous";
}

// The value -1 is FFmpeg's AV_PIX_FMT_NONE. A missing stream or missing codec parameters count as
// no format as well.
bool hasPixelFormat(const nr_file* file) {
    const AVStream* stream = file->nr_video_stream.handles.stream;
    return stream != nullptr && stream->codecpar != nullptr && stream->codecpar->format != -1;
}

// Both branches validate, so a slot that the search accepted can still be refused here.
NrResult finishAccurate(nr_file* file, const LookupOutput& output, const DecodedFrameSlot& slot,
                        std::int64_t targetTs) {
    if (output.decoded()) return finalizeDecodedFrame(file, slot, targetTs, output.frame, output.hardwareFrame);
    return finalizeFrame(file, output.request, slot.frame, slot.sidecar, targetTs, slot.accurate, slot.verified != 0,
                         slot.forward != 0);
}

NrResult finishFast(nr_file* file, const LookupOutput& output, const DecodedFrameSlot& slot, std::int64_t targetTs) {
    if (output.decoded())
        return finalizeDecodedFrameInaccurate(file, slot, targetTs, output.frame, output.hardwareFrame);
    return finalizeFrameInaccurate(file, output.request, slot.frame, slot.sidecar, targetTs);
}

// Tries the cheapest source first and moves the decoder only when neither a slot nor the cache has
// the picture. Each source ends in finishAccurate, so a cached picture gets the same validation as
// a freshly decoded one.
NrResult accurateLookup(nr_file* file, const LookupOutput& output, int frameIndex) {
    VideoDecoderState& state = file->nr_video_stream;
    ScopedSlowAccurateFrameLog slowLog(file->path, file->id, state.handles.streamIndex, frameIndex,
                                       output.decoded() ? "decoded_frame" : "converted_frame");
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        state.request.cacheSource = slotSource(state, slot);
        return finishAccurate(file, output, *slot, target);
    }
    // The handle lives until the end of this if, which keeps the entry locked while its frame is
    // converted or referenced.
    if (FrameCacheLockHandle cached = lookupAccurateCachedFrame(file->id, makeTimestampConversion(file, target))) {
        state.request.cacheSource = "global_frame_cache";
        return finishAccurate(file, output, slotView(*cached->entry), target);
    }
    // Set before planning, so a failed seek is also recorded as a decode attempt.
    state.request.cacheSource = "decoded";
    DecodedFrameSlot* slot = nullptr;
    NrResult planned = planAccurateSeek(file, frameIndex, &slot);
    if (!planned.ok()) {
        // A stream without a pixel format explains the failure better than the planner's own
        // error, so it replaces that error whatever its code was.
        if (!hasPixelFormat(file)) return noDecodableFramesResult(file);
        return planned;
    }
    if (slot != nullptr) return finishAccurate(file, output, *slot, target);
    // The plan can succeed without yielding a slot. An accurate read may not fall back to a nearby
    // picture, so this ends in an error.
    if (!hasPixelFormat(file)) return noDecodableFramesResult(file);
    return output.decoded() ? nrUnknownError(file, "accurate decoded positioning returned no verified frame")
                            : nrUnknownError(file, "accurate positioning returned no verified frame");
}

// Carries out a fast position plan's move (none when the decoder reads on from where it stands).
NrResult moveToFastPosition(nr_file* file, std::int64_t target, const FastPositionPlan& plan) {
    if (plan.kind == fastPositionVerifiedKeyframe) return seekToVerifiedKeyframe(file, target, plan.keyframeRange);
    if (plan.kind == fastPositionReposition) return repositionToTimestamp(file, target, target, AV_NOPTS_VALUE);
    return NrResult();
}

// The slot a fast read answers with: the one decoded last; at the end of the stream, where that
// slot stays empty, the last picture when its range (reaching its own frame) holds the target.
DecodedFrameSlot& fastAnswerSlot(VideoDecoderState& state, std::int64_t target, bool ended) {
    // The slots form a pair, and XOR with 1 names the other one: active 0 gives 1, active 1 gives
    // 0. If the last picture does not qualify, the active slot is returned even when empty, and
    // the finalizers then report a null frame.
    DecodedFrameSlot& active = state.handles.slots[state.handles.activeSlot];
    DecodedFrameSlot& last = state.handles.slots[state.handles.activeSlot ^ 1];
    if (ended && !slotHoldsFrame(active) && slotHoldsFrame(last) && rangeContains(last.accurate, target)) return last;
    return active;
}

// The tag only names the public entry point in the log line about skipped frames.
NrResult fastLookup(nr_file* file, const LookupOutput& output, int frameIndex, const char* tag) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotInFastRange(state, target)) {
        state.request.cacheSource = slotSource(state, slot);
        return finishFast(file, output, *slot, target);
    }
    if (FrameCacheLockHandle cached = lookupFastCachedFrame(file->id, target)) {
        state.request.cacheSource = "global_frame_cache";
        return finishFast(file, output, slotView(*cached->entry), target);
    }
    state.request.cacheSource = "decoded";
    int reads = 0;
    {
        // The cache entry the plan found stays locked until the move is made.
        FrameCacheLockHandle cached;
        const FastPositionPlan plan = planFastPosition(gatherFastPositionInputs(file, target, &cached));
        // Returning from inside this block matters: the entry's lock must outlast the finish step
        // that reads its frame.
        if (plan.kind == fastPositionCachedFrame) return finishFast(file, output, slotView(*cached->entry), target);
        NrResult positioned = moveToFastPosition(file, target, plan);
        if (!positioned.ok()) return positioned;
        reads = plan.reads;
    }
    int skipped = 0;
    bool ended = false;
    // Reads at most the planned number of frames and stops early at the first one at or past the
    // target. With target 1000, two reads and frames at 900 and 950, both count as skipped and the
    // one at 950 is the answer. Zero reads leave the slots as the move left them.
    for (int remaining = reads; remaining > 0; --remaining) {
        // The first element rises by one per read and reaches 2 on the last: three reads pass {0,
        // 2}, {1, 2}, {2, 2}, while a single read passes {2, 2}.
        const std::int64_t step[2] = {3 - remaining, 2};
        std::int64_t ts = AV_NOPTS_VALUE;
        NrResult read = readNextFrame(file, target, &ts, step, nullptr);
        // The end of the stream is no failure here, since the last picture may still cover the
        // target; the flag lets fastAnswerSlot consider it.
        if (read.code == nrEof) {
            ended = true;
            break;
        }
        if (!read.ok()) return read;
        // A frame without a timestamp cannot be compared with the target, so it counts as skipped
        // and reading goes on.
        if (ts != AV_NOPTS_VALUE && ts >= target) break;
        skipped += 1;
    }
    if (skipped > 0) ZEL_LOG_FN(zlog::debug, tag, "Skipped {} frames", skipped);
    return finishFast(file, output, fastAnswerSlot(state, target, ended), target);
}

// An AVFrame can exist without holding a picture: after av_frame_unref its buffers are null and
// its format is -1.
bool slotHasPicture(const DecodedFrameSlot& slot) {
    return slot.frame != nullptr && slot.frame->buf[0] != nullptr && slot.frame->format != -1;
}

NrResult imageLookup(nr_file* file, const LookupOutput& output) {
    VideoDecoderState& state = file->nr_video_stream;
    static const std::int64_t noFastStep[2] = {0, 0};
    // Once the picture is decoded, later requests reuse it without reading again.
    if (!slotHasPicture(state.handles.slots[state.handles.activeSlot])) {
        NrResult read = readNextFrame(file, 0, nullptr, noFastStep, nullptr);
        // The demuxer may already stand past the only picture, so go back to timestamp 0 and try
        // once more. A second end of stream is returned to the caller.
        if (read.code == nrEof) {
            read = repositionToTimestamp(file, 0, 0, AV_NOPTS_VALUE);
            if (read.ok()) read = readNextFrame(file, 0, nullptr, noFastStep, nullptr);
        }
        if (!read.ok()) return read;
    }
    // Looked up only after the read, so that it follows activeSlot if the read changed it.
    const DecodedFrameSlot& slot = state.handles.slots[state.handles.activeSlot];
    // The picture's own timestamp serves as the target, so validation does not depend on a
    // requested index.
    if (slotHasPicture(slot)) return finishAccurate(file, output, slot, presentationTimestampOf(slot));
    return output.decoded() ? nrUnknownError("failure finding decoded frame with image strategy, null frame")
                            : nrUnknownError("failure finding frame with image strategy, null frame");
}

// Logs only; the picture is handed out regardless. For requested frame 500, frame 300 passes
// quietly and frame 299 is reported. Nothing is logged when either timestamp has no frame number.
void warnFarFrame(const nr_file* file, const AVFrame* frame, std::int64_t targetTs, bool decoded) {
    const std::int64_t frameTs = frameTimestampWithSource(frame).timestamp;
    const std::int64_t got = timestampToFrame(file, frameTs), requested = timestampToFrame(file, targetTs);
    if (got == AV_NOPTS_VALUE || requested == AV_NOPTS_VALUE || std::llabs(got - requested) <= farFrameDistance) return;
    if (decoded)
        ZEL_LOG_FN(zlog::warning, "finalizeDecodedFrameInaccurate",
                   "[ASYNC] decoded_frame_mismatch strategy=fast requested_frame={} got_frame={} requested_ts={} got_ts={}",
                   requested, got, targetTs, frameTs);
    else
        ZEL_LOG_FN(zlog::warning, "finalizeFrameInaccurate", "Sending frame {} instead of {}", got, requested);
}

}  // namespace

// Replacing a missing timestamp with 0 lets imageLookup use the result directly as a target.
std::int64_t presentationTimestampOf(const DecodedFrameSlot& slot) {
    const std::int64_t ts = framePresentationTimestamp(slot.frame);
    return ts == AV_NOPTS_VALUE ? 0 : ts;
}

NrResult noDecodableFramesResult(const nr_file* file) {
    return nrResultMessage(
        nrError, fmt::format("No decodable video frames in file {}", stripExtendedPathPrefix(file->path)),
        fmt::format("The video track has no readable pixel format, so no image could be decoded. This usually means "
                    "the media samples are unavailable — for example a reference (proxy) movie pointing to external "
                    "media that is missing or offline, an unsupported scalable/layered codec, or a broken/truncated "
                    "file. If you think this file should work, please let us know at {}",
                    supportContactAddress));
}

// Validation comes before conversion, so a refused picture never reaches the request's planes.
NrResult finalizeFrame(nr_file* file, FrameRequest* request, const AVFrame* frame, const AVFrame* sidecar,
                       std::int64_t targetTs, const TimestampRange& accurate, bool verified, bool forward) {
    if (frame == nullptr) return nrUnknownError(file, "null frame while finalizing frame");
    NrResult result = validateOutputFrame(file, frame, targetTs, accurate, verified, forward);
    if (!result.ok()) return result;
    return convertFrameWithState(conversionContextOf(*file), file->nr_video_stream.conversion, *request, frame, sidecar);
}

NrResult finalizeFrameInaccurate(nr_file* file, FrameRequest* request, const AVFrame* frame, const AVFrame* sidecar,
                                 std::int64_t targetTs) {
    // An empty slot chosen by fastAnswerSlot ends here as an error.
    if (frame == nullptr || frame->buf[0] == nullptr) return nrUnknownError(file, "null frame while finalizing frame");
    warnFarFrame(file, frame, targetTs, false);
    return convertFrameWithState(conversionContextOf(*file), file->nr_video_stream.conversion, *request, frame, sidecar);
}

NrResult refSlotFramesToOutput(const DecodedFrameSlot& slot, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    if (outFrame == nullptr || slot.frame == nullptr || slot.frame->buf[0] == nullptr) return NrResult(nrError, "", "");
    // av_frame_ref expects an empty destination; references still held by the caller's frame would
    // leak without this.
    av_frame_unref(outFrame);
    // Shares the buffers instead of copying pixels. The output keeps them alive after the slot is
    // reused or the cache entry is unlocked, and the caller must unref it.
    if (av_frame_ref(outFrame, slot.frame) < 0) return NrResult(nrOutOfMemory);
    if (outHardwareFrame != nullptr) {
        // Emptied even when the slot has no sidecar, so a hardware frame from an earlier read
        // cannot stay paired with the new picture.
        av_frame_unref(outHardwareFrame);
        if (slot.sidecar != nullptr && slot.sidecar->buf[0] != nullptr && av_frame_ref(outHardwareFrame, slot.sidecar) < 0) {
            // Both frames are handed out or neither, so the picture already referenced is dropped
            // again.
            av_frame_unref(outFrame);
            return NrResult(nrOutOfMemory);
        }
    }
    return NrResult(nrOk, "", "");
}

NrResult finalizeDecodedFrame(nr_file* file, const DecodedFrameSlot& slot, std::int64_t targetTs, AVFrame* outFrame,
                              AVFrame* outHardwareFrame) {
    if (slot.frame == nullptr || slot.frame->buf[0] == nullptr)
        return nrUnknownError(file, "null frame while finalizing decoded frame");
    const FrameTimestamp frameTs = frameTimestampWithSource(slot.frame);
    const std::int64_t requested = timestampToFrame(file, targetTs), got = timestampToFrame(file, frameTs.timestamp);
    // A differing frame number is not a failure by itself. If frame 12 was requested and the
    // picture is numbered 10, the range check only chooses between a debug line and a warning;
    // validateOutputFrame below decides whether it is answered.
    if (requested != got) {
        const bool presents = verifyPresentationInRange(frameTs, slot.accurate, slot.verified != 0, slot.forward != 0,
                                                        makeTimestampConversion(file, targetTs));
        ZEL_LOG_FN(presents ? zlog::debug : zlog::warning, "finalizeDecodedFrame",
                   "[SEEK] decoded_frame_mismatch strategy=accurate verified_presentation={} file='{}' requested_frame={} "
                   "got_frame={} requested_ts={} got_ts={} acc_range={} fst_range={}",
                   presents ? "true" : "false", file->path, requested, got, targetTs, frameTs.timestamp,
                   formatTimestampRange(slot.accurate), formatTimestampRange(slot.fast));
    }
    NrResult validated =
        validateOutputFrame(file, slot.frame, targetTs, slot.accurate, slot.verified != 0, slot.forward != 0);
    // Returning before the references are made leaves the caller's frames untouched when the
    // picture is refused.
    if (!validated.ok()) return validated;
    return refSlotFramesToOutput(slot, outFrame, outHardwareFrame);
}

NrResult finalizeDecodedFrameInaccurate(nr_file* file, const DecodedFrameSlot& slot, std::int64_t targetTs,
                                        AVFrame* outFrame, AVFrame* outHardwareFrame) {
    if (slot.frame == nullptr || slot.frame->buf[0] == nullptr)
        return nrUnknownError(file, "null frame while finalizing decoded frame");
    warnFarFrame(file, slot.frame, targetTs, true);
    return refSlotFramesToOutput(slot, outFrame, outHardwareFrame);
}

// The request must not be null, because a null one would select the decoded form without an output
// frame.
NrResult findFrameAccurateStrategy(nr_file* file, FrameRequest* request, int frameIndex) {
    return accurateLookup(file, LookupOutput{request, nullptr, nullptr}, frameIndex);
}

NrResult findFrameAccurateStrategyDecoded(nr_file* file, int frameIndex, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    return accurateLookup(file, LookupOutput{nullptr, outFrame, outHardwareFrame}, frameIndex);
}

// Success does not mean the exact frame: the picture may lie before or after the requested one.
NrResult findFrameFastStrategy(nr_file* file, FrameRequest* request, int frameIndex) {
    return fastLookup(file, LookupOutput{request, nullptr, nullptr}, frameIndex, "findFrameFastStrategy");
}

NrResult findFrameFastStrategyDecoded(nr_file* file, int frameIndex, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    return fastLookup(file, LookupOutput{nullptr, outFrame, outHardwareFrame}, frameIndex,
                      "findFrameFastStrategyDecoded");
}

NrResult findFrameImageStrategy(nr_file* file, FrameRequest* request) {
    return imageLookup(file, LookupOutput{request, nullptr, nullptr});
}

// A null outFrame is noticed only in refSlotFramesToOutput, after decoding, and gives an error
// without a message.
NrResult findDecodedFrameImageStrategy(nr_file* file, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    return imageLookup(file, LookupOutput{nullptr, outFrame, outHardwareFrame});
}
