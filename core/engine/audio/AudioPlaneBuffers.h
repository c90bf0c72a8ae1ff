#pragma once
// A set of float sample planes kept by the audio import between host requests.
#include <cstdint>

struct AudioPlaneBuffers {
    float** planes = nullptr;  // one av_malloc'ed plane per channel
    std::int64_t samplesPerPlane = 0;
    std::int32_t planeCount = 0;
};

// Frees every plane and the plane array; counts become 0. Harmless on an empty set.
void freeAudioPlaneBuffers(AudioPlaneBuffers* buffers);
