#include "engine/decode/VideoDecoderClose.h"

#include "engine/decode/DecoderDrain.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "engine/decode/HardwareDecodeSetup.h"

namespace {

void releaseSlotFrames(VideoDecoderState& state, bool freeFrames) {
    for (DecodedFrameSlot& slot : state.handles.slots) {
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
    AVFrame** frames[] = {&state.conversion.workFrames[0], &state.conversion.workFrames[1],
                          &state.hardware.frameHolder};
    for (AVFrame** frame : frames) {
        if (freeFrames) av_frame_free(frame);
        else if (*frame) av_frame_unref(*frame);
    }
}

}  // namespace

void releaseGpuConversionResources(VideoDecoderState& state) {
    clearFilterGraphCache(state.hardware.filterGraphCaches[0]);
    clearFilterGraphCache(state.hardware.filterGraphCaches[1]);
    releaseCudaConverterPool(cudaConverterPool());
    releaseD3D11ConverterPool(d3d11ConverterPool());
}

void closeVideoDecoder(nr_file* file, const CloseVideoDecoderOptions& options) {
    VideoDecoderState& state = file->nr_video_stream;
    resetDecodePosition(state.position);
    forgetCurrentSeekingTableGroup(state.seekingTable);
    clearPacketList(state.handles.packetQueue);
    releaseSlotFrames(state, options.freeFrames != 0);
    if (options.eraseCachedFrames) eraseCachedFramesOfFile(file->id);
    freeConversionImageBuffer(state.conversion);
    releaseWorkFrames(state, options.freeFrames != 0);
    releaseGpuConversionResources(state);
    av_buffer_unref(&state.hardware.deviceRef);
    releaseGpuDecodeSession(file->id);
    if (state.handles.codecContext != nullptr) {
        if (options.drainDecoder) {
            drainDecoderBeforeClose(state.handles.codecContext);
            avcodec_flush_buffers(state.handles.codecContext);
        }
        av_freep(&state.handles.codecContext->hwaccel_context);
        avcodec_free_context(&state.handles.codecContext);
    }
    state.hardware.decodeActive = 0;
    state.hardware.pixelFormatSelected = 0;
    state.hardware.failedFormats.pending = 0;
    state.hardware.failedFormats.pendingDeviceType = 0;
    if (!options.keepFailedHardwareFormats) state.hardware.failedFormats = FailedHardwarePixelFormats{};
    state.hardware.pixelFormat = -1;
    state.hardware.deviceType = 0;
    state.handles.decoderState = 0;
    // Status, averages and logs start afresh with the next decoder.
    state.target = {};
    state.request = {};
    state.run = {};
    state.costs = {};
    // The benchmark line stays written for the object's whole life.
    const std::uint8_t benchmarkLineLogged = state.logs.benchmarkLineLogged;
    state.logs = {};
    state.logs.benchmarkLineLogged = benchmarkLineLogged;
    resetRecordingBoundary(state.recordingBoundary);
}
