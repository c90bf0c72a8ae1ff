/*
 * Creates and frees a clip's audio state and lets other handlers mark or query it under its mutex.
 */
#include "importer/ClipAudioState.h"

#include <new>

ClipAudioState* createClipAudioState() noexcept { return new (std::nothrow) ClipAudioState(); }

void destroyClipAudioState(ClipAudioState* state) noexcept {
    if (state == nullptr) return;
    freeAudioPlaneBuffers(&state->cache);
    delete state;
}

void setClipAudioRestartPending(ClipAudioState* state) noexcept {
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(state->mutex);
    state->restartPending = 1;
}

bool clipAudioInProgress(ClipAudioState& state, std::int64_t* lastEnd, std::int64_t* totalSamples) {
    std::lock_guard<std::mutex> lock(state.mutex);
    *lastEnd = state.lastEnd;
    *totalSamples = state.totalSamples;
    // With 48000 samples in all, a last end of 24000 gives true, while 0 or 48000 gives false.
    return state.lastEnd > 0 && state.lastEnd < state.totalSamples;
}
