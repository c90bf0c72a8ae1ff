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

constexpr std::int64_t farFrameDistance = 200;

// Where the lookup hands its frame: converted into a request's planes, or as references.
struct LookupOutput {
    FrameRequest* request = nullptr;
    AVFrame* frame = nullptr;
    AVFrame* hardwareFrame = nullptr;
    bool decoded() const { return request == nullptr; }
};

// A slot-shaped view of a cache entry; the entry keeps owning its frames.
DecodedFrameSlot slotView(const FrameCacheEntry& entry) {
    DecodedFrameSlot view;
    view.frame = entry.frame;
    view.sidecar = entry.sidecar;
    view.accurate = entry.accurate;
    view.verified = entry.verified;
    view.forward = entry.forward;
    view.fast = entry.fast;
    return view;
}

const char* slotSource(const VideoDecoderState& state, const DecodedFrameSlot* slot) {
    return slot == &state.slots[state.activeSlot] ? "decoder_active" : "decoder_previous";
}

bool hasPixelFormat(const nr_file* file) {
    const AVStream* stream = file->nr_video_stream.stream;
    return stream != nullptr && stream->codecpar != nullptr && stream->codecpar->format != -1;
}

NrResult& finishAccurate(NrResult& out, nr_file* file, const LookupOutput& output, const DecodedFrameSlot& slot,
                         std::int64_t targetTs) {
    if (output.decoded()) return finalizeDecodedFrame(out, file, slot, targetTs, output.frame, output.hardwareFrame);
    return finalizeFrame(out, file, output.request, slot.frame, slot.sidecar, targetTs, slot.accurate, slot.verified != 0,
                         slot.forward != 0);
}

NrResult& finishFast(NrResult& out, nr_file* file, const LookupOutput& output, const DecodedFrameSlot& slot,
                     std::int64_t targetTs) {
    if (output.decoded())
        return finalizeDecodedFrameInaccurate(out, file, slot, targetTs, output.frame, output.hardwareFrame);
    return finalizeFrameInaccurate(out, file, output.request, slot.frame, slot.sidecar, targetTs);
}

NrResult& accurateLookup(NrResult& out, nr_file* file, const LookupOutput& output, int frameIndex) {
    VideoDecoderState& state = file->nr_video_stream;
    ScopedSlowAccurateFrameLog slowLog(file->path, file->id, state.streamIndex, frameIndex,
                                       output.decoded() ? "decoded_frame" : "converted_frame");
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotForTimestamp(file, target)) {
        state.request.cacheSource = slotSource(state, slot);
        return finishAccurate(out, file, output, *slot, target);
    }
    if (FrameCacheLockHandle cached = lookupAccurateCachedFrame(file->id, makeTimestampConversion(file, target))) {
        state.request.cacheSource = "global_frame_cache";
        return finishAccurate(out, file, output, slotView(*cached->entry), target);
    }
    state.request.cacheSource = "decoded";
    DecodedFrameSlot* slot = nullptr;
    planAccurateSeek(out, file, frameIndex, &slot);
    if (!out.ok()) {
        if (!hasPixelFormat(file)) return noDecodableFramesResult(out, file);
        return out;
    }
    if (slot != nullptr) return finishAccurate(out, file, output, *slot, target);
    if (!hasPixelFormat(file)) return noDecodableFramesResult(out, file);
    out = output.decoded() ? nrUnknownError(file, "accurate decoded positioning returned no verified frame")
                           : nrUnknownError(file, "accurate positioning returned no verified frame");
    return out;
}

// Carries out the fast lookup's position plan; the number of reads then allowed. *done when a
// cached frame answered (out holds it).
NrResult positionForFastRead(nr_file* file, std::int64_t target, int* reads, bool* done, NrResult& out,
                             const LookupOutput& output) {
    FrameCacheLockHandle cached;
    const FastPositionPlan plan = planFastPosition(gatherFastPositionInputs(file, target, &cached));
    *reads = plan.reads;
    if (plan.kind == fastPositionCachedFrame) {
        finishFast(out, file, output, slotView(*cached->entry), target);
        *done = true;
        return NrResult();
    }
    if (plan.kind == fastPositionVerifiedKeyframe) {
        NrResult seek;
        seekToVerifiedKeyframe(seek, file, target, plan.keyframeRange);
        if (!seek.ok()) return seek;
    }
    if (plan.kind == fastPositionReposition) {
        NrResult moved = repositionToTimestamp(file, target, target, AV_NOPTS_VALUE);
        if (!moved.ok()) return moved;
    }
    return NrResult();
}

NrResult& fastLookup(NrResult& out, nr_file* file, const LookupOutput& output, int frameIndex, const char* tag) {
    VideoDecoderState& state = file->nr_video_stream;
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    if (DecodedFrameSlot* slot = findDecoderSlotInFastRange(state, target)) {
        state.request.cacheSource = slotSource(state, slot);
        return finishFast(out, file, output, *slot, target);
    }
    if (FrameCacheLockHandle cached = lookupFastCachedFrame(file->id, target)) {
        state.request.cacheSource = "global_frame_cache";
        return finishFast(out, file, output, slotView(*cached->entry), target);
    }
    state.request.cacheSource = "decoded";
    int reads = 2;
    bool done = false;
    NrResult positioned = positionForFastRead(file, target, &reads, &done, out, output);
    if (done) return out;
    if (!positioned.ok()) {
        out = std::move(positioned);
        return out;
    }
    int skipped = 0;
    for (int remaining = reads; remaining > 0; --remaining) {
        const std::int64_t step[2] = {3 - remaining, 2};
        std::int64_t ts = AV_NOPTS_VALUE;
        NrResult read = readNextFrame(file, target, &ts, step, nullptr);
        if (read.code == nrEof) break;
        if (!read.ok()) {
            out = std::move(read);
            return out;
        }
        if (ts != AV_NOPTS_VALUE && ts >= target) break;
        skipped += 1;
    }
    if (skipped > 0) ZEL_LOG_FN(zlog::debug, tag, "Skipped {} frames", skipped);
    return finishFast(out, file, output, state.slots[state.activeSlot], target);
}

bool slotHasPicture(const DecodedFrameSlot& slot) {
    return slot.frame != nullptr && slot.frame->buf[0] != nullptr && slot.frame->format != -1;
}

NrResult& imageLookup(NrResult& out, nr_file* file, const LookupOutput& output) {
    VideoDecoderState& state = file->nr_video_stream;
    static const std::int64_t noFastStep[2] = {0, 0};
    if (!slotHasPicture(state.slots[state.activeSlot])) {
        NrResult read = readNextFrame(file, 0, nullptr, noFastStep, nullptr);
        if (read.code == nrEof) {
            read = repositionToTimestamp(file, 0, 0, AV_NOPTS_VALUE);
            if (read.ok()) read = readNextFrame(file, 0, nullptr, noFastStep, nullptr);
        }
        if (!read.ok()) {
            out = std::move(read);
            return out;
        }
    }
    const DecodedFrameSlot& slot = state.slots[state.activeSlot];
    if (slotHasPicture(slot)) return finishAccurate(out, file, output, slot, presentationTimestampOf(slot));
    out = output.decoded() ? nrUnknownError("failure finding decoded frame with image strategy, null frame")
                           : nrUnknownError("failure finding frame with image strategy, null frame");
    return out;
}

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

std::int64_t presentationTimestampOf(const DecodedFrameSlot& slot) {
    const std::int64_t ts = framePresentationTimestamp(slot.frame);
    return ts == AV_NOPTS_VALUE ? 0 : ts;
}

NrResult& noDecodableFramesResult(NrResult& out, const nr_file* file) {
    out = nrResultMessage(
        nrError, fmt::format("No decodable video frames in file {}", stripExtendedPathPrefix(file->path)),
        fmt::format("The video track has no readable pixel format, so no image could be decoded. This usually means "
                    "the media samples are unavailable — for example a reference (proxy) movie pointing to external "
                    "media that is missing or offline, an unsupported scalable/layered codec, or a broken/truncated "
                    "file. If you think this file should work, please let us know at {}",
                    supportContactAddress));
    return out;
}

NrResult& finalizeFrame(NrResult& out, nr_file* file, FrameRequest* request, const AVFrame* frame,
                        const AVFrame* sidecar, std::int64_t targetTs, const TimestampRange& accurate, bool verified,
                        bool forward) {
    if (frame == nullptr) {
        out = nrUnknownError(file, "null frame while finalizing frame");
        return out;
    }
    validateOutputFrame(out, file, frame, targetTs, accurate, verified, forward);
    if (!out.ok()) return out;
    out = convertFrameWithState(conversionContextOf(*file), file->nr_video_stream.conversion, *request, frame, sidecar);
    return out;
}

NrResult& finalizeFrameInaccurate(NrResult& out, nr_file* file, FrameRequest* request, const AVFrame* frame,
                                  const AVFrame* sidecar, std::int64_t targetTs) {
    if (frame == nullptr || frame->buf[0] == nullptr) {
        out = nrUnknownError(file, "null frame while finalizing frame");
        return out;
    }
    warnFarFrame(file, frame, targetTs, false);
    out = convertFrameWithState(conversionContextOf(*file), file->nr_video_stream.conversion, *request, frame, sidecar);
    return out;
}

NrResult& refSlotFramesToOutput(NrResult& out, const DecodedFrameSlot& slot, AVFrame* outFrame,
                                AVFrame* outHardwareFrame) {
    if (outFrame == nullptr || slot.frame == nullptr || slot.frame->buf[0] == nullptr) {
        out = NrResult(nrError, "", "");
        return out;
    }
    av_frame_unref(outFrame);
    if (av_frame_ref(outFrame, slot.frame) < 0) {
        out = NrResult(nrOutOfMemory);
        return out;
    }
    if (outHardwareFrame != nullptr) {
        av_frame_unref(outHardwareFrame);
        if (slot.sidecar != nullptr && slot.sidecar->buf[0] != nullptr && av_frame_ref(outHardwareFrame, slot.sidecar) < 0) {
            av_frame_unref(outFrame);
            out = NrResult(nrOutOfMemory);
            return out;
        }
    }
    out = NrResult(nrOk, "", "");
    return out;
}

NrResult& finalizeDecodedFrame(NrResult& out, nr_file* file, const DecodedFrameSlot& slot, std::int64_t targetTs,
                               AVFrame* outFrame, AVFrame* outHardwareFrame) {
    if (slot.frame == nullptr || slot.frame->buf[0] == nullptr) {
        out = nrUnknownError(file, "null frame while finalizing decoded frame");
        return out;
    }
    const FrameTimestamp frameTs = frameTimestampWithSource(slot.frame);
    const std::int64_t requested = timestampToFrame(file, targetTs), got = timestampToFrame(file, frameTs.timestamp);
    if (requested != got) {
        const bool presents = verifyPresentationInRange(frameTs, slot.accurate, slot.verified != 0, slot.forward != 0,
                                                        makeTimestampConversion(file, targetTs));
        ZEL_LOG_FN(presents ? zlog::debug : zlog::warning, "finalizeDecodedFrame",
                   "[SEEK] decoded_frame_mismatch strategy=accurate verified_presentation={} file='{}' requested_frame={} "
                   "got_frame={} requested_ts={} got_ts={} acc_range={} fst_range={}",
                   presents ? "true" : "false", file->path, requested, got, targetTs, frameTs.timestamp,
                   formatTimestampRange(slot.accurate), formatTimestampRange(slot.fast));
    }
    validateOutputFrame(out, file, slot.frame, targetTs, slot.accurate, slot.verified != 0, slot.forward != 0);
    if (!out.ok()) return out;
    return refSlotFramesToOutput(out, slot, outFrame, outHardwareFrame);
}

NrResult& finalizeDecodedFrameInaccurate(NrResult& out, nr_file* file, const DecodedFrameSlot& slot,
                                         std::int64_t targetTs, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    if (slot.frame == nullptr || slot.frame->buf[0] == nullptr) {
        out = nrUnknownError(file, "null frame while finalizing decoded frame");
        return out;
    }
    warnFarFrame(file, slot.frame, targetTs, true);
    return refSlotFramesToOutput(out, slot, outFrame, outHardwareFrame);
}

NrResult& findFrameAccurateStrategy(NrResult& out, nr_file* file, FrameRequest* request, int frameIndex) {
    return accurateLookup(out, file, LookupOutput{request, nullptr, nullptr}, frameIndex);
}

NrResult& findFrameAccurateStrategyDecoded(NrResult& out, nr_file* file, int frameIndex, AVFrame* outFrame,
                                           AVFrame* outHardwareFrame) {
    return accurateLookup(out, file, LookupOutput{nullptr, outFrame, outHardwareFrame}, frameIndex);
}

NrResult& findFrameFastStrategy(NrResult& out, nr_file* file, FrameRequest* request, int frameIndex) {
    return fastLookup(out, file, LookupOutput{request, nullptr, nullptr}, frameIndex, "findFrameFastStrategy");
}

NrResult& findFrameFastStrategyDecoded(NrResult& out, nr_file* file, int frameIndex, AVFrame* outFrame,
                                       AVFrame* outHardwareFrame) {
    return fastLookup(out, file, LookupOutput{nullptr, outFrame, outHardwareFrame}, frameIndex,
                      "findFrameFastStrategyDecoded");
}

NrResult& findFrameImageStrategy(NrResult& out, nr_file* file, FrameRequest* request) {
    return imageLookup(out, file, LookupOutput{request, nullptr, nullptr});
}

NrResult& findDecodedFrameImageStrategy(NrResult& out, nr_file* file, AVFrame* outFrame, AVFrame* outHardwareFrame) {
    return imageLookup(out, file, LookupOutput{nullptr, outFrame, outHardwareFrame});
}
