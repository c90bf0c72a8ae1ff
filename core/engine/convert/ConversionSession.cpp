#include "engine/convert/ConversionSession.h"

#include <exception>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/convert/CpuPixelConversion.h"
#include "engine/state/FrameConversionState.h"
#include "foundation/Logger.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "engine/state/FilterGraphCache.h"
#include "engine/telemetry/FrameDecodeTelemetry.h"
#include "engine/state/NrFileRole.h"

namespace {

// The device of a frame's hardware frames context, or null for a software frame.
AVBufferRef* frameDeviceRef(const AVFrame* frame) {
    if (frame == nullptr || frame->hw_frames_ctx == nullptr) return nullptr;
    const auto* frames = reinterpret_cast<const AVHWFramesContext*>(frame->hw_frames_ctx->data);
    return frames != nullptr ? frames->device_ref : nullptr;
}

// The session follows the device of the frames it converts, and holds none for software frames.
void followFrameDevice(VideoDecoderState& video, const AVFrame* decoded, const AVFrame* hardwareSidecar) {
    AVBufferRef* found = frameDeviceRef(hardwareSidecar);
    if (found == nullptr) found = frameDeviceRef(decoded);
    if (video.hardware.deviceRef != nullptr) {
        if (found != nullptr && found->data == video.hardware.deviceRef->data) return;
        av_buffer_unref(&video.hardware.deviceRef);
    }
    if (found != nullptr) video.hardware.deviceRef = av_buffer_ref(found);
}

void takeHardwareFields(VideoDecoderState& video, const ZelkorFrameDecodeTelemetry& telemetry) {
    video.run.hwDecodeUsed = telemetry.hw_decode;
    video.run.hwTransferToCpu = telemetry.hw_transfer_to_cpu;
    video.run.hwFrameFormat = telemetry.hw_frame_format;
    video.run.hwDevice = telemetry.hw_device;
    video.run.hwFramesFormat = telemetry.hw_frames_format;
    video.run.hwSwFormat = telemetry.hw_sw_format;
    video.run.backendSurface = telemetry.backend_surface;
}

void giveConversionFields(ZelkorFrameDecodeTelemetry& telemetry, const VideoDecoderState& video) {
    const RequestTimings& timings = video.request.timings;
    telemetry.transfer_ms += timings.transferMs;
    telemetry.convert_ms = timings.convertMs;
    telemetry.convert_scale_ms = timings.convertScaleMs;
    telemetry.convert_pack_ms = timings.convertPackMs;
    telemetry.convert_setup_ms = timings.convertSetupMs;
    telemetry.convert_path = video.request.convertPath.empty() ? "unknown" : video.request.convertPath;
    telemetry.transfer_stage = video.request.transferStage;
    telemetry.direct_convert_capability = video.request.directConvertCapability;
    telemetry.direct_convert_expected_path = video.request.directConvertExpectedPath;
    telemetry.direct_convert_fallback_reason = video.request.directConvertFallbackReason;
    telemetry.sws_threads = video.run.swsThreads;
}

void releaseSessionFrames(VideoDecoderState& video) {
    for (DecodedFrameSlot& slot : video.slots) {
        av_frame_free(&slot.frame);
        av_frame_free(&slot.sidecar);
    }
    av_frame_free(&video.hardware.frameHolder);
}

}  // namespace

void logSessionCreationFailure(const nr_file& source, const char* message) {
    ZEL_LOG_FN(zlog::error, "logSessionCreationFailure",
               "Failed to create frame conversion session for nr_file#{} file=\"{}\": {}", source.id, source.path,
               message != nullptr ? message : "unknown exception");
}

nr_file* createConversionSession(nr_file* source) noexcept {
    if (source == nullptr) return nullptr;
    nr_file* session = nullptr;
    try {
        session = new nr_file(source->options);
        session->path = source->path;
    } catch (const std::bad_alloc&) {
        logSessionCreationFailure(*source, "out of memory");
        delete session;
        return nullptr;
    } catch (const std::exception& error) {
        logSessionCreationFailure(*source, error.what());
        delete session;
        return nullptr;
    } catch (...) {
        logSessionCreationFailure(*source, "unknown exception");
        delete session;
        return nullptr;
    }
    session->role = nrFileRoleConversion;
    session->parent_id = source->id;
    session->nr_video_stream.streamIndex = source->nr_video_stream.streamIndex;
    session->nr_video_stream.stream = source->nr_video_stream.stream;
    return session;
}

void convertDecodedFrameWithSession(NrResult& out, nr_file* session, nr_file* source, FrameRequest* request,
                                    AVFrame* decoded, AVFrame* hardwareSidecar, ZelkorFrameDecodeTelemetry* telemetry) {
    if (session == nullptr || source == nullptr || request == nullptr || decoded == nullptr || telemetry == nullptr) {
        out = nrUnknownError("failed convertDecodedFrameWithSession because input was null");
        return;
    }
    VideoDecoderState& video = session->nr_video_stream;
    video.streamIndex = source->nr_video_stream.streamIndex;
    video.stream = source->nr_video_stream.stream;
    video.hardware.decodeActive = telemetry->hw_decode;
    followFrameDevice(video, decoded, hardwareSidecar);
    video.request = {};
    takeHardwareFields(video, *telemetry);
    NrResult result;
    convertFrameWithState(result, *session, video.conversion, *request, decoded, hardwareSidecar);
    giveConversionFields(*telemetry, video);
    out = std::move(result);
}

void destroyConversionSession(nr_file* session) {
    if (session == nullptr) return;
    // The Direct3D 11 pool is process-wide: its idle slots are released now, busy ones when their
    // lease ends.
    releaseD3D11ConverterPool(d3d11ConverterPool());
    VideoDecoderState& video = session->nr_video_stream;
    clearFilterGraphCache(video.hardware.filterGraphCaches[vulkanFilterGraphCache]);
    clearFilterGraphCache(video.hardware.filterGraphCaches[cudaFilterGraphCache]);
    releaseCudaConverterPool(cudaConverterPool());
    releaseFrameConversionState(video.conversion);
    av_buffer_unref(&video.hardware.deviceRef);
    releaseSessionFrames(video);
    clearPacketList(video.packetQueue);
    delete session;
}
