/*
 * Tears down the conversion state in layers: release calls the scaler reset, which calls the image
 * free. The reset puts the key back to the struct's initial values, so it no longer describes a
 * freed scaler. Each step accepts state that is already empty, so repeated calls do no harm.
 */
#include "engine/state/FrameConversionState.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

void freeConversionImageBuffer(FrameConversionState& state) {
    av_freep(&state.imagePlanes[0]);
    // The other planes point into the block just freed, so they are cleared, not freed.
    for (int i = 0; i < 4; ++i) {
        state.imagePlanes[i] = nullptr;
        state.imageLineSizes[i] = 0;
    }
}

void resetConversionScaler(FrameConversionState& state) {
    sws_freeContext(state.scaler);
    state.scaler = nullptr;
    freeConversionImageBuffer(state);
    state.sourceWidth = state.sourceHeight = 0;
    state.sourceFormat = -1;
    state.outputWidth = state.outputHeight = 0;
    state.outputFormat = 0;
    state.outputFullRange = 0;
    state.sourceRange = 0;
    state.sourceColorspace = 2;
    state.outputMatrix = 2;
    state.scalerThreads = 0;
}

void releaseFrameConversionState(FrameConversionState& state) {
    resetConversionScaler(state);
    av_frame_free(&state.workFrames[conversionTransferFrame]);
    av_frame_free(&state.workFrames[conversionMappedFrame]);
}
