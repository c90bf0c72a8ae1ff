#pragma once
// The per-clip state of the video requests, held in the clip's private data: the clip's natural
// output format, probed once and shared by every request on the clip.
#include <atomic>
#include <cstdint>

struct ClipVideoState {
    // ZelPixelFormat that carries the clip's frames without loss; 0 until probed. Written under the
    // clip's main decode mutex, read by any request thread.
    std::atomic<std::int32_t> naturalFormat{0};
};

// A new zeroed state; null when it cannot be allocated.
ClipVideoState* createClipVideoState() noexcept;
// Frees the state; null does nothing.
void destroyClipVideoState(ClipVideoState* state) noexcept;
