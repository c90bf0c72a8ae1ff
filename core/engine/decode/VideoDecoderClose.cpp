#include "engine/decode/VideoDecoderClose.h"

#include "engine/decode/DecoderDrain.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "gpu/HardwareDecodeSetup.h"

namespace {

// Every per-request and per-decoder status field returns to its construction value.
void resetDecoderStatusFields(VideoDecoderState& state) {
    const VideoDecoderState fresh;
    state.nearTargetRequest = 0;
    state.requestTargetTimestamp = AV_NOPTS_VALUE;
    state.outputMismatchCount = 0;
    state.frameReplacementWarnings = 0;
    state.firstFrameLogged = 0;
    state.requestTimings = RequestTimings{};
    state.decodeCallCount = 0;
    state.receiveCallCount = 0;
    state.synchronousReceiveCallCount = 0;
    state.decodedFrameCount = 0;
    state.convertPath = fresh.convertPath;
    state.transferStage = fresh.transferStage;
    state.directConvertCapability = fresh.directConvertCapability;
    state.directConvertExpectedPath.clear();
    state.directConvertFallbackReason.clear();
    state.cacheSource = fresh.cacheSource;
    state.positionDecision = fresh.positionDecision;
    state.positionCurrentFrame = -1;
    state.positionCandidateFrame = -1;
    state.continueEstimateMs = -1.0;
    state.seekEstimateMs = -1.0;
    state.averageDecodeMs = 0.0;
    state.averageSeekMs = 0.0;
    state.decodeCostSamples = 0;
    state.seekCostSamples = 0;
    state.swsThreads = -1;
    state.hwDecodeUsed = 0;
    state.hwTransferToCpu = 0;
    state.hwFrameFormat = fresh.hwFrameFormat;
    state.hwDevice = fresh.hwDevice;
    state.hwFramesFormat = fresh.hwFramesFormat;
    state.hwSwFormat = fresh.hwSwFormat;
    state.backendSurface = fresh.backendSurface;
    state.convertLogSignatures.clear();
    state.convertLogSuppressed = 0;
    state.outputFrameKnown = 0;
    state.outputFrame = -1;
    state.exactMatch = 0;
    state.seekLogSignatures.clear();
    state.seekLogSuppressed = 0;
    state.videoPacketsRead = 0;
    state.videoBytesRead = 0;
    resetRecordingBoundary(state.recordingBoundary);
}

void releaseSlotFrames(VideoDecoderState& state, bool freeFrames) {
    for (DecodedFrameSlot& slot : state.slots) {
        if (freeFrames) {
            av_frame_free(&slot.frame);
            av_frame_free(&slot.sidecar);
        } else {
            if (slot.frame) av_frame_unref(slot.frame);
            if (slot.sidecar) av_frame_unref(slot.sidecar);
        }
        slot.accurate = TimestampRange{};
        slot.fast = TimestampRange{};
        slot.verified = 0;
        slot.forward = 0;
    }
}

void releaseWorkFrames(VideoDecoderState& state, bool freeFrames) {
    AVFrame** frames[] = {&state.conversion.workFrames[0], &state.conversion.workFrames[1], &state.hardwareFrameHolder};
    for (AVFrame** frame : frames) {
        if (freeFrames) av_frame_free(frame);
        else if (*frame) av_frame_unref(*frame);
    }
}

}  // namespace

void releaseGpuConversionResources(VideoDecoderState& state) {
    clearFilterGraphCache(state.filterGraphCaches[0]);
    clearFilterGraphCache(state.filterGraphCaches[1]);
    releaseCudaConverterPool(cudaConverterPool());
    releaseD3D11ConverterPool(d3d11ConverterPool());
}

void closeVideoDecoder(nr_file* file, const CloseVideoDecoderOptions& options) {
    VideoDecoderState& state = file->nr_video_stream;
    resetDecodePosition(state.position);
    forgetCurrentSeekingTableGroup(state.seekingTable);
    clearPacketList(state.packetQueue);
    releaseSlotFrames(state, options.freeFrames != 0);
    if (options.eraseCachedFrames) eraseCachedFramesOfFile(file->id);
    freeConversionImageBuffer(state.conversion);
    releaseWorkFrames(state, options.freeFrames != 0);
    releaseGpuConversionResources(state);
    av_buffer_unref(&state.hardwareDeviceRef);
    releaseGpuDecodeSession(file->id);
    if (state.codecContext != nullptr) {
        if (options.drainDecoder) {
            drainDecoderBeforeClose(state.codecContext);
            avcodec_flush_buffers(state.codecContext);
        }
        av_freep(&state.codecContext->hwaccel_context);
        avcodec_free_context(&state.codecContext);
    }
    state.hardwareDecodeActive = 0;
    state.hardwarePixelFormatSelected = 0;
    state.failedHardwareFormats.pending = 0;
    state.failedHardwareFormats.pendingDeviceType = 0;
    if (!options.keepFailedHardwareFormats) state.failedHardwareFormats = FailedHardwarePixelFormats{};
    state.hardwarePixelFormat = -1;
    state.hardwareDeviceType = 0;
    state.decoderState = 0;
    resetDecoderStatusFields(state);
}
