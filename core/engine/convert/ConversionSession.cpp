#include "engine/convert/ConversionSession.h"

#include <exception>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

#include "engine/seek/FrameDecodeDriver.h"
#include "engine/convert/CpuPixelConversion.h"
#include "engine/decode/DecodeLoop.h"
#include "engine/state/FrameConversionState.h"
#include "engine/convert/PixelFormatMapping.h"
#include "engine/seek/Reposition.h"
#include "engine/seek/SeekPlanner.h"
#include "foundation/Logger.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "gpu/FilterGraphCache.h"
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
    if (video.hardwareDeviceRef != nullptr) {
        if (found != nullptr && found->data == video.hardwareDeviceRef->data) return;
        av_buffer_unref(&video.hardwareDeviceRef);
    }
    if (found != nullptr) video.hardwareDeviceRef = av_buffer_ref(found);
}

void takeHardwareFields(VideoDecoderState& video, const ZelkorFrameDecodeTelemetry& telemetry) {
    video.hwDecodeUsed = telemetry.hw_decode;
    video.hwTransferToCpu = telemetry.hw_transfer_to_cpu;
    video.hwFrameFormat = telemetry.hw_frame_format;
    video.hwDevice = telemetry.hw_device;
    video.hwFramesFormat = telemetry.hw_frames_format;
    video.hwSwFormat = telemetry.hw_sw_format;
    video.backendSurface = telemetry.backend_surface;
}

void giveConversionFields(ZelkorFrameDecodeTelemetry& telemetry, const VideoDecoderState& video) {
    const RequestTimings& timings = video.requestTimings;
    telemetry.transfer_ms += timings.transferMs;
    telemetry.convert_ms = timings.convertMs;
    telemetry.convert_scale_ms = timings.convertScaleMs;
    telemetry.convert_pack_ms = timings.convertPackMs;
    telemetry.convert_setup_ms = timings.convertSetupMs;
    telemetry.convert_path = video.convertPath.empty() ? "unknown" : video.convertPath;
    telemetry.transfer_stage = video.transferStage;
    telemetry.direct_convert_capability = video.directConvertCapability;
    telemetry.direct_convert_expected_path = video.directConvertExpectedPath;
    telemetry.direct_convert_fallback_reason = video.directConvertFallbackReason;
    telemetry.sws_threads = video.swsThreads;
}

// One call as a request of its own: the position's request record starts afresh and the call's
// seek events go to a list of its own.
class SeekEventScope {
public:
    explicit SeekEventScope(VideoDecoderState& video) : sink_(video.position, events_) {
        video.position.forRequest = DecodePositionOfRequest{};
    }
    SeekEventScope(const SeekEventScope&) = delete;
    SeekEventScope& operator=(const SeekEventScope&) = delete;

private:
    std::vector<SeekEvent> events_;
    SeekEventSink sink_;
};

const AVFrame* activeSlotFrame(const nr_file* file) {
    const VideoDecoderState& video = file->nr_video_stream;
    const AVFrame* frame = video.slots[video.activeSlot].frame;
    return frame != nullptr && frame->data[0] != nullptr ? frame : nullptr;
}

NrResult readFirstFrame(nr_file* file) {
    static const std::int64_t noFastStep[2] = {0, 0};
    std::int64_t timestamp = AV_NOPTS_VALUE;
    return readNextFrame(file, 0, &timestamp, noFastStep, nullptr);
}

// The frame that shows the file's output format: a still image's frame when it already holds one
// or the next frame decodes, else the first frame after a reposition to the start.
NrResult findFormatFrame(nr_file* file, const AVFrame** frame) {
    *frame = nullptr;
    // Without an open decoder there is nothing to read; the read would reach a missing context.
    NrResult available = checkVideoDecoderAvailable(file);
    if (file->header.frameCount <= 1) {
        *frame = activeSlotFrame(file);
        if (*frame != nullptr) return NrResult();
        if (available.ok() && readFirstFrame(file).ok()) *frame = activeSlotFrame(file);
        if (*frame != nullptr) return NrResult();
    }
    if (!available.ok()) return available;
    NrResult repositioned = repositionToTimestamp(file, 0, 0, AV_NOPTS_VALUE);
    if (!repositioned.ok()) return repositioned;
    NrResult read = readFirstFrame(file);
    if (!read.ok()) return read;
    *frame = activeSlotFrame(file);
    return NrResult();
}

void releaseSessionFrames(VideoDecoderState& video) {
    for (DecodedFrameSlot& slot : video.slots) {
        av_frame_free(&slot.frame);
        av_frame_free(&slot.sidecar);
    }
    av_frame_free(&video.hardwareFrameHolder);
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
    video.hardwareDecodeActive = telemetry->hw_decode;
    followFrameDevice(video, decoded, hardwareSidecar);
    resetFrameRequestStatus(video);
    takeHardwareFields(video, *telemetry);
    NrResult result;
    convertFrameWithState(result, *session, video.conversion, *request, decoded, hardwareSidecar);
    giveConversionFields(*telemetry, video);
    out = std::move(result);
}

void GetActualPixelFormat(NrResult& out, nr_file* file, ZelPixelFormat* pixelFormat) {
    if (file == nullptr || pixelFormat == nullptr) {
        out = nrUnknownError("failed GetActualPixelFormat");
        return;
    }
    ZEL_LOG_FN(zlog::debug, "GetActualPixelFormat", "TRACE ZELKOR CORE {}(nr_file{}, {});", "GetActualPixelFormat",
               file->id, static_cast<int>(*pixelFormat));
    SeekEventScope scope(file->nr_video_stream);
    const AVFrame* frame = nullptr;
    NrResult found = findFormatFrame(file, &frame);
    if (!found.ok()) {
        out = std::move(found);
        return;
    }
    if (frame == nullptr) {
        out = nrUnknownError("failed GetActualPixelFormat, frame was null");
        return;
    }
    *pixelFormat = naturalOutputPixelFormat(static_cast<AVPixelFormat>(frame->format));
    out = NrResult();
}

void destroyConversionSession(nr_file* session) {
    if (session == nullptr) return;
    // The Direct3D 11 pool is process-wide: its idle slots are released now, busy ones when their
    // lease ends.
    releaseD3D11ConverterPool(d3d11ConverterPool());
    VideoDecoderState& video = session->nr_video_stream;
    clearFilterGraphCache(video.filterGraphCaches[vulkanFilterGraphCache]);
    clearFilterGraphCache(video.filterGraphCaches[cudaFilterGraphCache]);
    releaseCudaConverterPool(cudaConverterPool());
    releaseFrameConversionState(video.conversion);
    av_buffer_unref(&video.hardwareDeviceRef);
    releaseSessionFrames(video);
    clearPacketList(video.packetQueue);
    delete session;
}
