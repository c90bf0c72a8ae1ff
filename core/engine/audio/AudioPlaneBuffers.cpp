/*
 * Releases a plane set and leaves it empty, so a second call on the same set finds nothing to
 * free.
 */
#include "engine/audio/AudioPlaneBuffers.h"

extern "C" {
#include <libavutil/mem.h>
}

void freeAudioPlaneBuffers(AudioPlaneBuffers* buffers) {
    if (buffers == nullptr) return;
    if (buffers->planes != nullptr) {
        for (std::int32_t i = 0; i < buffers->planeCount; ++i) av_free(buffers->planes[i]);
        av_free(buffers->planes);
    }
    buffers->planes = nullptr;
    buffers->planeCount = 0;
    buffers->samplesPerPlane = 0;
}
