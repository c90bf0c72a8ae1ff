/*
 * Turns the state left behind by one frame read into a flat telemetry record and passes that
 * record on. buildFrameDecodeTelemetry copies from the request, the policy decision and the
 * decoding state; publishFrameDecodeTelemetry gives the finished record to the store, the line
 * writer and the GPU status report. The result and intent texts set while building decide later
 * whether the GPU report and the benchmark log run, so their spelling matters beyond the log.
 */
#include "engine/telemetry/FrameDecodeTelemetry.h"

#include <algorithm>

#include "engine/telemetry/BenchmarkEvents.h"
#include "engine/telemetry/DecodeTelemetryStore.h"
#include "engine/state/FrameRequest.h"
#include "engine/telemetry/FrameTelemetryLine.h"
#include "engine/state/NrFile.h"
#include "foundation/GpuDecodeStatus.h"
#include "foundation/NrResult.h"
#include "gpu/DecodePolicy.h"
#include "engine/decode/DecodePolicyContextBuilder.h"

namespace {

// From this factor on, a request without a stated intent is labelled utility: 8 qualifies, 7 does
// not.
constexpr std::int32_t utilityDownscaleFactor = 8;

std::string intentName(const nr_file* file, const VideoDecoderState& video, const FrameRequest* request) {
    // A null request counts as intent 0. The downscale factor is looked at only for an unknown
    // intent, so a stated intent is kept however small the output is.
    const auto intent = static_cast<DecodeRequestIntent>(request != nullptr ? request->intent : 0);
    if (intent == decodeIntentUnknown &&
        makeDecodePolicyContext(file, video, request).downscaleFactor >= utilityDownscaleFactor)
        return zelkorDecodeRequestIntentToString(decodeIntentUtility);
    return zelkorDecodeRequestIntentToString(intent);
}

void fillFromRequest(ZelkorFrameDecodeTelemetry& record, const FrameRequest* request) {
    // Without a request the record keeps its defaults: size 0 by 0, format 0 and range 0, which
    // the telemetry line shows as "limited".
    if (request == nullptr) return;
    record.width = request->width;
    record.height = request->height;
    record.output_format = request->format;
    record.output_range = request->fullRange == 1 ? 1 : 0;
}

void fillPositionAndTimings(ZelkorFrameDecodeTelemetry& record, const FrameRequestStatus& status) {
    record.cache_source = status.cacheSource;
    record.position_decision = status.positionDecision;
    record.position_current_frame = status.positionCurrentFrame;
    record.position_candidate_frame = status.positionCandidateFrame;
    record.position_continue_estimate_ms = status.continueEstimateMs;
    record.position_seek_estimate_ms = status.seekEstimateMs;
    const RequestTimings& timings = status.timings;
    record.seek_ms = timings.seekMs;
    record.preroll_ms = timings.prerollMs;
    record.position_ms = timings.positionMs;
    // Net decode time: 12 ms in total with 5 ms deducted gives 7. Should the deduction exceed the
    // total, say 5 against 3, the clamp records 0 instead of -2.
    record.decode_ms = std::max(0.0, timings.decodeTotalMs - timings.deductedDecodeMs);
    record.transfer_ms = timings.transferMs;
    record.convert_ms = timings.convertMs;
    record.convert_scale_ms = timings.convertScaleMs;
    record.convert_pack_ms = timings.convertPackMs;
    record.convert_setup_ms = timings.convertSetupMs;
}

void fillConversionAndHardware(ZelkorFrameDecodeTelemetry& record, const FrameRequestStatus& status,
                               const DecoderRunStatus& run, const AVCodecContext* codecContext) {
    record.convert_path = status.convertPath.empty() ? "unknown" : status.convertPath;
    record.transfer_stage = status.transferStage;
    record.direct_convert_capability = status.directConvertCapability;
    record.direct_convert_expected_path = status.directConvertExpectedPath;
    record.direct_convert_fallback_reason = status.directConvertFallbackReason;
    record.sws_threads = run.swsThreads;
    record.decoded_frame_count = status.decodedFrameCount;
    record.ffmpeg_receive_calls = status.receiveCallCount;
    record.ffmpeg_synchronous_receive_calls = status.synchronousReceiveCallCount;
    // active_thread_type is a bit mask, so the frame threading bit is tested by itself. A null
    // codec context records 0.
    record.ffmpeg_frame_threads_active =
        codecContext != nullptr && (codecContext->active_thread_type & FF_THREAD_FRAME) != 0 ? 1 : 0;
    record.hw_decode = run.hwDecodeUsed;
    record.hw_transfer_to_cpu = run.hwTransferToCpu;
    record.hw_frame_format = run.hwFrameFormat;
    record.hw_frames_format = run.hwFramesFormat;
    record.hw_device = run.hwDevice;
    record.hw_sw_format = run.hwSwFormat;
    record.backend_surface = run.backendSurface;
}

// Matches the exact texts that intentName puts into the record. If those strings change,
// reportGpuDecodeActiveOnce stops reporting without any error.
bool reportsGpuDecodeStatus(const std::string& intent) {
    return intent == "playback" || intent == "playback_prefetch" || intent == "scrub";
}

// Reports the file's GPU decode as active once per decoding object. Requests of one clip may
// publish on several threads at once, outside the clip's mutexes: the flag is claimed with an
// atomic exchange so that only one of them reports, and given back when the report did not land.
void reportGpuDecodeActiveOnce(const nr_file* file, VideoDecoderState& video, const ZelkorFrameDecodeTelemetry& record) {
    if (file == nullptr || !file->options.report_gpu_decode_status) return;
    if (!reportsGpuDecodeStatus(record.intent) || record.result != "ok") return;
    // These checks come before the flag is claimed. Claiming it first would let a failed, software
    // or frameless read use up the single report.
    if (record.decoded_frame_count <= 0 || !record.hw_decode) return;
    // exchange returns the previous value: true means another read already holds the claim, so
    // this one leaves without touching it.
    if (video.hardwareHistory.gpuDecodeActivePublished.exchange(true)) return;
    if (!publishGpuDecodeActive(file->id, record.hw_device))
        video.hardwareHistory.gpuDecodeActivePublished.store(false);
}

}  // namespace

// The reference points into thread-local storage. It is valid only while the calling thread lives,
// and handing it to another thread would let that thread change this one's request without
// synchronisation.
ZelkorVHostDecodeRequest& currentThreadDecodeRequest() noexcept {
    thread_local ZelkorVHostDecodeRequest request;
    return request;
}

// Reads the request and run status inside video, so it has to be called while they still describe
// the read being recorded.
ZelkorFrameDecodeTelemetry buildFrameDecodeTelemetry(const nr_file* file, const VideoDecoderState& video,
                                                     const FrameRequest* request, std::int32_t requestedFrame,
                                                     double totalMs, std::uint64_t requestId,
                                                     const DecodePolicyDecision& decision, std::int32_t resultCode) {
    ZelkorFrameDecodeTelemetry record;
    record.request_id = requestId;
    if (file != nullptr) {
        record.file_path = file->path;
        record.nr_file_id = file->id;
    }
    record.stream_index = video.handles.streamIndex;
    record.requested_frame = requestedFrame;
    // When the output frame is not known, whatever number outputFrame holds is ignored and -1 is
    // recorded.
    record.output_frame = video.request.outputFrameKnown ? video.request.outputFrame : -1;
    // A read that failed is recorded as not exact even if exactMatch is set in the decoding state.
    record.exact_match = resultCode == nrOk && video.request.exactMatch ? 1 : 0;
    record.result = resultCodeName(resultCode);
    record.intent = intentName(file, video, request);
    fillFromRequest(record, request);
    record.policy = static_cast<std::uint8_t>(decision.policy);
    record.policy_reason = decision.reason;
    fillPositionAndTimings(record, video.request);
    record.total_ms = totalMs;
    fillConversionAndHardware(record, video.request, video.run, video.handles.codecContext);
    return record;
}

void publishFrameDecodeTelemetry(const nr_file* file, VideoDecoderState& video,
                                 const ZelkorFrameDecodeTelemetry& record) {
    // Id 0 stands for no current request, so such a record skips the store but still goes through
    // the steps below.
    if (record.request_id != 0) storeDecodeTelemetry(record);
    writeFrameTelemetryJson(record);
    reportGpuDecodeActiveOnce(file, video, record);
    if (record.result == "ok") logBenchmarkEventsDisabledIfRequested();
}
