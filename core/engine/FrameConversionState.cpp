/*
 * Frees the conversion resources and restores the defaults, so a repeated release does nothing
 * more.
 */
#include "engine/FrameConversionState.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

void freeConversionImageBuffer(FrameConversionState& state) {
    // Only plane 0 is freed, so the other planes must point into the same allocation.
    av_freep(&state.imageData[0]);
    for (int i = 0; i < 4; ++i) {
        state.imageData[i] = nullptr;
        state.imageLinesize[i] = 0;
    }
}

void releaseFrameConversionState(FrameConversionState& state) {
    sws_freeContext(state.scaler);
    // sws_freeContext cannot clear the caller's pointer, unlike av_frame_free below.
    state.scaler = nullptr;
    av_frame_free(&state.workFrames[0]);
    av_frame_free(&state.workFrames[1]);
    freeConversionImageBuffer(state);
    state.sourceFormat = -1;
    state.sourceWidth = state.sourceHeight = 0;
    state.outputWidth = state.outputHeight = 0;
    state.outputFormat = 0;
}
