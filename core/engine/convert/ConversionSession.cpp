/*
 * Creates, runs and frees the sessions that convert frames decoded elsewhere. For each frame,
 * convertDecodedFrameWithSession copies the stream facts and the hardware fields of the telemetry
 * into the session, lets the session follow the frame's device, converts through a view of its own
 * state, and writes timings and paths back into the same telemetry. The CPU state, graph caches
 * and log records last from frame to frame, while the request status starts empty each time.
 * Nothing here locks a session.
 */
#include "engine/convert/ConversionSession.h"

#include <exception>
#include <new>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/convert/CpuPixelConversion.h"
#include "engine/state/FilterGraphCache.h"
#include "engine/state/FrameConversionState.h"
#include "engine/state/NrFile.h"
#include "engine/state/NrFileRole.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"
#include "foundation/Logger.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"

namespace {

// The device of a frame's hardware frames context, or null for a software frame.
AVBufferRef* frameDeviceRef(const AVFrame* frame) {
    if (frame == nullptr || frame->hw_frames_ctx == nullptr) return nullptr;
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
    return frames != nullptr ? frames->device_ref : nullptr;
}

// The session follows the device of the frames it converts, and holds none for software frames.
void followFrameDevice(ConversionSession& session, const AVFrame* decoded, const AVFrame* hardwareSidecar) {
    // The sidecar is asked first: the decoded frame may be a software picture without a device.
    AVBufferRef* found = frameDeviceRef(hardwareSidecar);
    if (found == nullptr) found = frameDeviceRef(decoded);
    if (session.deviceRef != nullptr) {
        // Compares the data pointers, because two references to one device are separate
        // AVBufferRef objects that share their data. The session then keeps the reference it has.
        if (found != nullptr && found->data == session.deviceRef->data) return;
        av_buffer_unref(&session.deviceRef);
    }
    // The session takes its own reference, so the device outlives the frame. The unref above set
    // the pointer to null, so a software frame leaves the session without one.
    if (found != nullptr) session.deviceRef = av_buffer_ref(found);
}

void takeHardwareFields(DecoderRunStatus& run, const ZelkorFrameDecodeTelemetry& telemetry) {
    run.hwDecodeUsed = telemetry.hw_decode;
    run.hwTransferToCpu = telemetry.hw_transfer_to_cpu;
    run.hwFrameFormat = telemetry.hw_frame_format;
    run.hwDevice = telemetry.hw_device;
    run.hwFramesFormat = telemetry.hw_frames_format;
    run.hwSwFormat = telemetry.hw_sw_format;
    run.backendSurface = telemetry.backend_surface;
}

void giveConversionFields(ZelkorFrameDecodeTelemetry& telemetry, const ConversionSession& session) {
    const FrameRequestStatus& status = session.request;
    const RequestTimings& timings = status.timings;
    // Added, unlike the fields below, because the decode stage may have counted a transfer
    // already: 2 ms there and 1.5 ms here give 3.5 ms. Calling this twice for one frame would
    // count the second part twice.
    telemetry.transfer_ms += timings.transferMs;
    telemetry.convert_ms = timings.convertMs;
    telemetry.convert_scale_ms = timings.convertScaleMs;
    telemetry.convert_pack_ms = timings.convertPackMs;
    telemetry.convert_setup_ms = timings.convertSetupMs;
    telemetry.convert_path = status.convertPath.empty() ? "unknown" : status.convertPath;
    telemetry.transfer_stage = status.transferStage;
    telemetry.direct_convert_capability = status.directConvertCapability;
    telemetry.direct_convert_expected_path = status.directConvertExpectedPath;
    telemetry.direct_convert_fallback_reason = status.directConvertFallbackReason;
    telemetry.sws_threads = session.run.swsThreads;
}

}  // namespace

DecodedFrameStream decodedFrameStreamOf(const nr_file& source) {
    const VideoDecoderHandles& handles = source.nr_video_stream.handles;
    // Without a stream the facts are built from null codec parameters, so a source that has no
    // video stream open can still be asked.
    return {handles.streamIndex, videoStreamFactsOf(handles.stream != nullptr ? handles.stream->codecpar : nullptr)};
}

ConversionSession::ConversionSession(const nr_file& source)
    : id(takeNextObjectId()), sourceId(source.id), options(source.options), path(source.path) {}

ConversionSession::~ConversionSession() {
    releaseFrameConversionState(conversion);
    // Does nothing for a null reference, which is what a session holds after software frames.
    av_buffer_unref(&deviceRef);
    for (FilterGraphCache& cache : filterGraphCaches) clearFilterGraphCache(cache);
}

// Lends the session's device without a new reference, so the view must not be kept past the
// session or past a change of device; it is taken anew for each frame.
ConversionContext ConversionSession::context() {
    return {{sourceId, id, nrFileRoleConversion},
            path,
            options,
            {streamIndex, stream, nullptr, deviceRef, hardwareDecodeActive},
            filterGraphCaches,
            conversion,
            request,
            run,
            logs};
}

void logSessionCreationFailure(const nr_file& source, const char* message) {
    ZEL_LOG_FN(zlog::error, "logSessionCreationFailure",
               "Failed to create frame conversion session for nr_file#{} file=\"{}\": {}", source.id, source.path,
               message != nullptr ? message : "unknown exception");
}

ConversionSession* createConversionSession(const nr_file* source) noexcept {
    if (source == nullptr) return nullptr;
    try {
        return new ConversionSession(*source);
    } catch (const std::bad_alloc&) {
        logSessionCreationFailure(*source, "out of memory");
    } catch (const std::exception& error) {
        logSessionCreationFailure(*source, error.what());
    } catch (...) {
        logSessionCreationFailure(*source, "unknown exception");
    }
    return nullptr;
}

NrResult convertDecodedFrameWithSession(ConversionSession* session, const DecodedFrameStream* stream,
                                        FrameRequest* request, AVFrame* decoded, AVFrame* hardwareSidecar,
                                        ZelkorFrameDecodeTelemetry* telemetry) {
    // Only the sidecar may be null.
    if (session == nullptr || stream == nullptr || request == nullptr || decoded == nullptr || telemetry == nullptr)
        return nrUnknownError("failed convertDecodedFrameWithSession because input was null");
    session->streamIndex = stream->streamIndex;
    session->stream = stream->facts;
    session->hardwareDecodeActive = telemetry->hw_decode;
    followFrameDevice(*session, decoded, hardwareSidecar);
    // Clears the previous frame's timings, paths and reasons, which would otherwise be reported
    // again for this one.
    session->request = {};
    takeHardwareFields(session->run, *telemetry);
    NrResult result =
        convertFrameWithState(session->context(), session->conversion, *request, decoded, hardwareSidecar);
    // Done whatever the result is, so a failed conversion also reports its path and timings.
    giveConversionFields(*telemetry, *session);
    return result;
}

void destroyConversionSession(ConversionSession* session) {
    if (session == nullptr) return;
    // The Direct3D 11 pool is process-wide: its idle slots are released now, busy ones when their
    // lease ends.
    releaseD3D11ConverterPool(d3d11ConverterPool());
    // The caches are emptied before the CUDA pool is released. The destructor clears them once
    // more, so clearing an empty cache has to stay harmless.
    clearFilterGraphCache(session->filterGraphCaches[vulkanFilterGraphCache]);
    clearFilterGraphCache(session->filterGraphCaches[cudaFilterGraphCache]);
    releaseCudaConverterPool(cudaConverterPool());
    delete session;
}
