/*
 * Brings decoded hardware frames to system memory when their format cannot stay on the GPU, and
 * records what kind of surface the decoder produced. The transfer swaps the picture inside the
 * caller's frame and keeps a reference to the hardware original in the state's frameHolder. The
 * description reads that holder after a transfer, so it has to run before the next transfer call,
 * which empties the holder.
 */
#include "engine/decode/HardwareFrameTransfer.h"

#include <chrono>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "engine/decode/D3D11FrameTransfer.h"
#include "engine/file/FfmpegHelpers.h"

namespace {

// Hardware formats outside this list, such as DXVA2 surfaces, are downloaded.
bool staysOnGpu(int format) {
    return format == AV_PIX_FMT_CUDA || format == AV_PIX_FMT_VIDEOTOOLBOX || format == AV_PIX_FMT_D3D11 ||
           format == AV_PIX_FMT_VULKAN;
}

std::string nameOr(const char* name, const char* fallback) { return name != nullptr ? name : fallback; }

}  // namespace

std::string backendSurfaceKind(const AVFrame* frame) {
    switch (frame->format) {
        case AV_PIX_FMT_CUDA: return frame->data[0] != nullptr ? "cuda_deviceptr" : "missing";
        // FFmpeg puts the CVPixelBuffer in data[3], while the other backends here use data[0].
        case AV_PIX_FMT_VIDEOTOOLBOX: return frame->data[3] != nullptr ? "videotoolbox_cvpixelbuffer" : "missing";
        case AV_PIX_FMT_D3D11: return frame->data[0] != nullptr ? "d3d11_texture2d" : "missing";
        case AV_PIX_FMT_VULKAN: return frame->data[0] != nullptr ? "vulkan_frame" : "missing";
        default: return frame->hw_frames_ctx != nullptr ? "generic_hw_frames_ctx" : "none";
    }
}

// Each error return comes before the frame is touched, so on failure it still holds the hardware
// picture and transferred stays false.
NrResult transferHardwareFrameIfNeeded(nr_file* file, AVFrame* frame, bool* transferred) {
    VideoDecoderState& state = file->nr_video_stream;
    *transferred = false;
    const bool hardwareFrame = state.hardware.decodeActive && frame->format == state.hardware.pixelFormat;
    // Runs before the early return, so a surface kept from the previous frame is let go even when
    // this frame needs no transfer.
    if (state.hardware.frameHolder != nullptr) av_frame_unref(state.hardware.frameHolder);
    if (!hardwareFrame || staysOnGpu(frame->format)) return NrResult();
    if (state.hardware.frameHolder == nullptr) {
        state.hardware.frameHolder = av_frame_alloc();
        if (state.hardware.frameHolder == nullptr) return NrResult(nrOutOfMemory);
    }
    int rc = av_frame_ref(state.hardware.frameHolder, frame);
    if (rc < 0) return nrUnknownError(file, "Error preserving hardware frame {}", rc);
    AVFrame*& work = state.conversion.workFrames[0];
    if (work == nullptr) {
        work = av_frame_alloc();
        if (work == nullptr) return NrResult(nrOutOfMemory);
    }
    av_frame_unref(work);
    const auto start = std::chrono::steady_clock::now();
    rc = transferHardwareFrameData(work, frame);
    if (rc < 0) return nrUnknownError(file, "Error transferring hardware frame to system memory {}", rc);
    state.request.timings.transferMs += elapsedMsSince(start);
    state.request.transferStage = "decode";
    // Timestamps and colour tags are copied while the frame still has them; the unref below wipes
    // them.
    rc = av_frame_copy_props(work, frame);
    if (rc < 0) return nrUnknownError(file, "Error copying hardware frame properties {}", rc);
    // av_frame_move_ref overwrites its target without releasing it, so the frame must be emptied
    // first; work ends up blank and reusable.
    av_frame_unref(frame);
    av_frame_move_ref(frame, work);
    *transferred = true;
    return NrResult();
}

void describeDecodedFrame(VideoDecoderState& state, const AVFrame* delivered, bool transferred) {
    const AVFrame* described = transferred ? state.hardware.frameHolder : delivered;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(described->format));
    const bool hwaccel = descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL);
    const std::string surface = backendSurfaceKind(described);
    // -1 is AV_PIX_FMT_NONE, which has no name, so a frame without a frames context reports
    // "unknown".
    int framesFormat = -1, framesSwFormat = -1;
    AVHWDeviceType deviceType = AV_HWDEVICE_TYPE_NONE;
    if (described->hw_frames_ctx != nullptr) {
        const auto* frames = reinterpret_cast<const AVHWFramesContext*>(described->hw_frames_ctx->data);
        framesFormat = frames->format;
        framesSwFormat = frames->sw_format;
        if (frames->device_ctx != nullptr) deviceType = frames->device_ctx->type;
    }
    state.run.hwFrameFormat = nameOr(av_get_pix_fmt_name(static_cast<AVPixelFormat>(described->format)), "unknown");
    state.run.hwFramesFormat = nameOr(av_get_pix_fmt_name(static_cast<AVPixelFormat>(framesFormat)), "unknown");
    state.run.hwSwFormat = nameOr(av_get_pix_fmt_name(static_cast<AVPixelFormat>(framesSwFormat)), "unknown");
    state.run.hwDevice = nameOr(av_hwdevice_get_type_name(deviceType), "none");
    state.run.backendSurface = surface;
    state.run.hwTransferToCpu = transferred ? 1 : 0;
    // A software yuv420p frame fails both tests: its format lacks the hwaccel flag and its surface
    // is "none".
    state.run.hwDecodeUsed = hwaccel && surface != "missing" && surface != "none";
}
