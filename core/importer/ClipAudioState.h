#pragma once
// The audio place of one clip: where the host's next continuing request starts, the range of the
// last request that was decoded, and the copy of it kept for exact repeats. The clip's private
// data owns one from its first imGetInfo8 to imCloseFile.
#include <cstdint>
#include <mutex>

#include "engine/audio/AudioPlaneBuffers.h"
#include "platform/HeldFiles.h"

struct ClipAudioState {
    std::int64_t nextPosition = 0;  // start of a request with a negative first sample
    std::int64_t lastStart = 0;     // range of the last request that was decoded successfully
    std::int64_t lastEnd = 0;
    std::int32_t repeatSeen = 0;      // 1 once a decoded request repeated the one before; stays set
    std::int32_t restartPending = 0;  // 1 after imQuietFile / imCloseFile released the decoder
    std::int64_t totalSamples = 0;    // stream length at the output rate, at the last decoded request
    AudioPlaneBuffers cache;          // copy of the last decoded range once repeats were seen
    // The held file as it was when the copy was made: the copy answers a repeat only while the
    // file is unchanged since. A recording paused past the settle time, or a copy interrupted, may
    // grow or finish later, and what was read near its end then (the silence past it, a last frame
    // cut short and decoded damaged) is not what it holds now.
    bool cacheFileKnown = false;
    HeldFileIdentity cacheFile;
    // Host threads may ask for audio of one clip at once: every member above is read and written
    // under this mutex, and the clip's audio reads run one at a time.
    std::mutex mutex;
};

// A zeroed state; null when it cannot be allocated.
ClipAudioState* createClipAudioState() noexcept;

// Frees the cache planes and the state; null does nothing.
void destroyClipAudioState(ClipAudioState* state) noexcept;

// Marks that the clip's decoding objects were released: the next request that starts past sample
// 0 logs that decoding starts from the middle. Null does nothing.
void setClipAudioRestartPending(ClipAudioState* state) noexcept;

// True while the last decoded range ended inside the stream (above 0, below its length).
bool clipAudioInProgress(ClipAudioState& state, std::int64_t* lastEnd, std::int64_t* totalSamples);
