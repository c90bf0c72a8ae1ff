/*
 * Tears down a file's video decoder through one routine that both public closes share, told apart
 * only by the reason for closing. Queued packets and pictures go first, then the GPU helpers and
 * the file's device reference, then the codec context. The records describing the open decoder are
 * reset last.
 */
#include "engine/decode/VideoDecoderClose.h"

#include "engine/decode/DecodeLoop.h"
#include "engine/decode/DecoderDrain.h"
#include "engine/decode/GlobalFrameCache.h"
#include "engine/state/NrFile.h"
#include "engine/state/VideoDecoderLifetimes.h"
#include "gpu/CudaConverterPool.h"
#include "gpu/D3D11ConverterPool.h"
#include "engine/decode/HardwareDecodeSetup.h"

namespace {

// av_frame_free also nulls the slot's pointer, while av_frame_unref drops only the picture data
// and leaves the AVFrame to be filled again. The ranges are cleared either way, so that an emptied
// slot does not go on answering for times it no longer holds.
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
    // Addresses of the state's own pointers are collected, so that av_frame_free nulls the fields
    // themselves and not copies of them.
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

namespace {

enum class DecoderEnd { fileClose, reopen };

void releaseVideoDecoder(nr_file* file, DecoderEnd end) {
    const bool fileCloses = end == DecoderEnd::fileClose;
    VideoDecoderState& state = file->nr_video_stream;
    resetSinceMove(state);
    clearPacketList(state.handles.packetQueue);
    releaseSlotFrames(state, fileCloses);
    eraseCachedFramesOfFile(file->id);
    freeConversionImageBuffer(state.conversion);
    releaseWorkFrames(state, fileCloses);
    releaseGpuConversionResources(state);
    // This drops one reference only; the device itself lives on while another holder, such as a
    // codec context, still refers to it.
    av_buffer_unref(&state.hardware.deviceRef);
    releaseGpuDecodeSession(file->id);
    if (state.handles.codecContext != nullptr) {
        if (fileCloses) {
            drainDecoderBeforeClose(state.handles.codecContext);
            avcodec_flush_buffers(state.handles.codecContext);
        }
        // avcodec_free_context does not free hwaccel_context, so it has to go first, while the
        // context that points to it still exists.
        av_freep(&state.handles.codecContext->hwaccel_context);
        // The call nulls codecContext, so closing again skips this block.
        avcodec_free_context(&state.handles.codecContext);
    }
    state.handles.decoderState = videoDecoderClosed;
    resetOpenDecoderRecords(state);
    if (fileCloses) state.hardwareHistory.failedFormats = FailedHardwarePixelFormats{};
    // A request in progress starts its status afresh and loses its target: a recovery runs its
    // lookup again on the reopened decoder.
    state.target = {};
    state.request = {};
}

}  // namespace

void closeVideoDecoder(nr_file* file) { releaseVideoDecoder(file, DecoderEnd::fileClose); }

void closeVideoDecoderForReopen(nr_file* file) { releaseVideoDecoder(file, DecoderEnd::reopen); }
