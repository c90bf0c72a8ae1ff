#include "engine/read/FrameRead.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/decode/UnfinishedFileEnd.h"
#include "engine/seek/DecoderRecovery.h"
#include "engine/seek/IndexedFileGrowth.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/read/FrameLookup.h"
#include "engine/reference/ReferenceFrameRead.h"
#include "engine/seek/VideoMove.h"
#include "engine/seek/SeekPlanner.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "engine/telemetry/SeekRequestLog.h"
#include "engine/timing/Timestamps.h"
#include "foundation/Logger.h"
#include "gpu/DecodePolicy.h"
#include "engine/decode/DecodePolicyContextBuilder.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"

namespace {

constexpr double averageWeight = 0.2;

const char* rangeWord(const FrameRequest* request) { return request->fullRange ? "full" : "limited"; }

bool hardwareInUse(const VideoDecoderState& state) {
    return state.hardware.decodeActive || state.hardware.deviceRef != nullptr ||
           (state.handles.codecContext != nullptr && state.handles.codecContext->hw_device_ctx != nullptr);
}

void moveAverage(double sample, double& average, std::int32_t& samples) {
    if (!(sample > 0) || !std::isfinite(sample)) return;
    average = samples == 0 ? sample : average + averageWeight * (sample - average);
    samples += 1;
}

// What the video demuxer and the readers closed so far have read from the file: the sound's
// demuxer, which another thread may be reading, is left out.
std::int64_t requestBytesRead(const nr_file& file) {
    return file.heldFile.bytesReadByClosedReaders() + demuxerSlotBytesRead(file.vid_format_ctx);
}

// One request: its records start afresh and its seek events go to `events`; its target is
// cleared on every way out of it, exceptions included.
class RequestScope {
public:
    RequestScope(VideoDecoderState& state, std::vector<SeekEvent>& events)
        : state_(state), seekEvents_(state.position, events) {
        resetRequestRecords(state_);
    }
    ~RequestScope() { state_.target = {}; }
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

private:
    VideoDecoderState& state_;
    SeekEventSink seekEvents_;
};

void markNearTargetRequest(nr_file* file, const FrameRequest* request) {
    VideoDecoderState& state = file->nr_video_stream;
    const DecodePolicyContext context = makeDecodePolicyContext(file, state, request);
    switch (context.intent) {
        case decodeIntentUtility:
        case decodeIntentThumbnail:
        case decodeIntentThumbnailStress: state.target.nearTarget = 1; break;
        case decodeIntentUnknown: state.target.nearTarget = context.downscaleFactor >= 8 ? 1 : 0; break;
        default: state.target.nearTarget = 0; break;
    }
}

// The first frame index of a file opened with reset_first_timestamp, learned once.
NrResult learnFirstFrameIndex(nr_file* file) {
    DecodePosition& position = file->nr_video_stream.position;
    if (position.forFile.firstFrameIndex == AV_NOPTS_VALUE) {
        NrResult start = seekToVideoStart(file);
        if (!start.ok()) return start;
        static const std::int64_t noFastStep[2] = {0, 0};
        std::int64_t ts = AV_NOPTS_VALUE;
        NrResult read = readNextFrame(file, 0, &ts, noFastStep, nullptr);
        if (!read.ok()) return read;
        if (position.forFile.firstFrameIndex == AV_NOPTS_VALUE && ts != AV_NOPTS_VALUE)
            position.forFile.firstFrameIndex = timestampToFrame(file, ts);
    }
    if (position.forFile.firstFrameIndex == AV_NOPTS_VALUE)
        return nrUnknownError(file, "Failed to determine the first frame for reset_first_timestamp");
    return NrResult();
}

struct RequestShape {
    bool decoded = false;
    AVFrame* outFrame = nullptr;
    AVFrame* outHardwareFrame = nullptr;
    ZelkorFrameDecodeTelemetry* outTelemetry = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// A decoded read answers nothing: its picture and hardware sidecar are emptied.
void discardOutput(const RequestShape& shape) {
    if (shape.outFrame != nullptr) av_frame_unref(shape.outFrame);
    if (shape.outHardwareFrame != nullptr) av_frame_unref(shape.outHardwareFrame);
}

// The finished request's decode record: published for a converted read, handed to the caller of
// a decoded read (whose conversion adds to it later).
void finishRequestTelemetry(nr_file* file, const FrameRequest* request, int frameIndex, int resultCode,
                            const RequestShape& shape) {
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - shape.start).count();
    const ZelkorVHostDecodeRequest threadRequest = currentThreadDecodeRequest();
    const DecodePolicyContext context = makeDecodePolicyContext(file, file->nr_video_stream, request);
    const DecodePolicyDecision decision = evaluateZelkorDecodePolicy(zelkorSelectedDecodePolicyId(), context);
    VideoDecoderState& state = file->nr_video_stream;
    ZelkorFrameDecodeTelemetry record = buildFrameDecodeTelemetry(file, state, request, frameIndex, elapsedMs,
                                                                  threadRequest.requestId, decision, resultCode);
    if (!shape.decoded) publishFrameDecodeTelemetry(file, state, record);
    else if (shape.outTelemetry != nullptr) *shape.outTelemetry = std::move(record);
}

// The answer for a picture the file does not completely hold yet (a recording still being
// written): not found for now, without a message; the host asks again later.
NrResult refuseNotYetWritten(const nr_file* file, int frameIndex, const RequestShape& shape) {
    ZEL_LOG_FN(zlog::debug, "runFrameRequest",
               "[FILE] nr_file#{} frame {} lies at the end of '{}' that is still being written; not answered",
               file->id, frameIndex, stripExtendedPathPrefix(file->path));
    discardOutput(shape);
    return notYetWrittenResult();
}

// After the read: a file written over while it was read (the check before the read passed) may
// have given the decoder bytes of two files. Nothing decoded then is answered or kept: the
// decoder's frames and every frame the cache holds of this object are dropped, and the decoder
// starts afresh.
NrResult checkUnchangedAfterRead(nr_file* file, NrResult result, const RequestShape& shape) {
    NrResult unchanged = file->heldFile.checkUnchanged(file->path);
    if (unchanged.ok()) return result;
    eraseCachedFramesOfFile(file->id);
    discardDecodedPictures(file);
    discardOutput(shape);
    return unchanged;
}

// Steps shared by both entry points once the checks have passed.
NrResult runFrameRequest(nr_file* file, FrameRequest* request, int frameIndex, const RequestShape& shape) {
    VideoDecoderState& state = file->nr_video_stream;
    std::vector<SeekEvent> events;
    RequestScope scope(state, events);
    const std::int64_t bytesBefore = requestBytesRead(*file);
    markNearTargetRequest(file, request);
    if (file->options.reset_first_timestamp.value_or(false)) {
        NrResult first = learnFirstFrameIndex(file);
        if (!first.ok()) return first;
        frameIndex += static_cast<int>(state.position.forFile.firstFrameIndex);
    }
    const std::int64_t target = frameToTimestamp(file, frameIndex);
    // A recording still being written: once it has grown, or has stayed unchanged long enough to
    // be finished, its end is decoded afresh; a picture past what it completely holds is never
    // answered with another picture.
    if (followVideoWrittenEnd(file)) reopenVideoDemuxerAfterGrowth(file);
    if (beyondUnfinishedEnd(file, target)) return refuseNotYetWritten(file, frameIndex, shape);
    const bool image = file->header.frameCount <= 1;
    FrameStrategyDispatch dispatch = [&]() {
        if (shape.decoded) {
            if (image) return findDecodedFrameImageStrategy(file, shape.outFrame, shape.outHardwareFrame);
            if (request->strategy == frameReadFast)
                return findFrameFastStrategyDecoded(file, frameIndex, shape.outFrame, shape.outHardwareFrame);
            return findFrameAccurateStrategyDecoded(file, frameIndex, shape.outFrame, shape.outHardwareFrame);
        }
        if (image) return findFrameImageStrategy(file, request);
        if (request->strategy == frameReadFast) return findFrameFastStrategy(file, request, frameIndex);
        return findFrameAccurateStrategy(file, request, frameIndex);
    };
    // The first lookup runs before the hardware state is read: it may change it.
    NrResult first = dispatch();
    // Past the end of what an MP4's demuxer indexed, in a file that has grown since: read on from
    // a new index of what it holds now.
    if ((first.code == nrEof || beyondUnfinishedEnd(file, target)) && reopenVideoDemuxerAfterGrowth(file))
        first = dispatch();
    const bool hardware = hardwareInUse(state);
    NrResult result = retryWithSoftwareDecodeAfterRuntimeHardwareFailure(file, std::move(first), hardware, target,
                                                                         frameIndex, dispatch, shape.outFrame,
                                                                         shape.outHardwareFrame);
    // Decoding may have reached the unfinished end only now (before any packet, when the file
    // holds a fragment's index but not its pictures yet).
    if ((result.ok() || result.code == nrEof || result.code == nrError) && beyondUnfinishedEnd(file, target))
        result = refuseNotYetWritten(file, frameIndex, shape);
    result = checkUnchangedAfterRead(file, std::move(result), shape);
    state.request.bytesRead = requestBytesRead(*file) - bytesBefore;
    updateDecodeCostAverages(state.costs, state.request, request->strategy, result.code);
    logSeekRequestSummary(file, state, events, frameIndex, target, shape.decoded && request->strategy != frameReadAccurate
                                                                        ? frameReadFast
                                                                        : request->strategy,
                          result.code);
    finishRequestTelemetry(file, request, frameIndex, result.code, shape);
    return result;
}

// Steps 4 to 6 of both entry points: a video stream, an available decoder, the output size.
NrResult checkRequest(nr_file* file, FrameRequest* request, const char* noVideoLine) {
    VideoDecoderState& state = file->nr_video_stream;
    if (state.handles.streamIndex == -1) {
        ZEL_LOG_ERROR("{}", noVideoLine);
        return NrResult(nrError, "", "");
    }
    NrResult available = checkVideoDecoderAvailable(file);
    if (!available.ok()) return available;
    NrResult unchanged = file->heldFile.checkUnchanged(file->path);
    if (!unchanged.ok()) return unchanged;
    if (request->width < 1) request->width = file->header.width;
    if (request->height < 1) request->height = file->header.height;
    return NrResult();
}

}  // namespace

void updateDecodeCostAverages(DecodeCostAverages& costs, const FrameRequestStatus& status, int requestStrategy,
                              int resultCode) {
    if (requestStrategy != frameReadAccurate || resultCode != nrOk) return;
    const RequestTimings& timings = status.timings;
    if (status.decodedFrameCount > 0)
        moveAverage(timings.decodeTotalMs / status.decodedFrameCount, costs.averageDecodeMs, costs.decodeSamples);
    moveAverage(timings.seekMs, costs.averageSeekMs, costs.seekSamples);
}

NrResult readNrVideoFrame(nr_file* file, FrameRequest* request, int frameIndex) {
    const auto start = std::chrono::steady_clock::now();
    if (file == nullptr) return nrUnknownError("failed readNrVideoFrame because null pointer file");
    if (request == nullptr) return nrUnknownError("failed readNrVideoFrame because input was null");
    if (zlog::accepts(zlog::debug))
        ZEL_LOG_FN(zlog::debug, "readNrVideoFrame", "TRACE ZELKOR CORE {}(nr_file{}, {{ {}, {}, {}, {}, {} }}, {});",
                   "readNrVideoFrame", file->id, request->width, request->height, request->format, rangeWord(request),
                   frameReadStrategyName(request->strategy), frameIndex);
    NrResult checked = checkRequest(file, request, "failed to read file from file with no video streams");
    if (!checked.ok()) return checked;
    const RequestShape shape{false, nullptr, nullptr, nullptr, start};
    if (request->strategy == frameReadReferenceAccurate)
        return checkUnchangedAfterRead(file, readNrVideoFrameReference(*file, request, frameIndex), shape);
    return runFrameRequest(file, request, frameIndex, shape);
}

NrResult readNrVideoFrameDecodedImpl(nr_file* file, FrameRequest* request, int frameIndex, AVFrame* outFrame,
                                     AVFrame* outHardwareFrame, ZelkorFrameDecodeTelemetry* outTelemetry) {
    const auto start = std::chrono::steady_clock::now();
    if (file == nullptr || request == nullptr || outFrame == nullptr)
        return nrUnknownError("failed readNrVideoFrameDecoded because input was null");
    if (zlog::accepts(zlog::debug))
        ZEL_LOG_FN(zlog::debug, "readNrVideoFrameDecodedImpl",
                   "TRACE ZELKOR CORE {}(nr_file{}, decoded {{ {}, {}, {}, {}, {} }}, {});", "readNrVideoFrameDecodedImpl",
                   file->id, request->width, request->height, request->format, rangeWord(request),
                   request->strategy == frameReadAccurate ? "accurate" : "fast", frameIndex);
    NrResult checked = checkRequest(file, request, "failed to read decoded frame from file with no video streams");
    if (!checked.ok()) return checked;
    return runFrameRequest(file, request, frameIndex,
                           RequestShape{true, outFrame, outHardwareFrame, outTelemetry, start});
}
