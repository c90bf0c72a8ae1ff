#pragma once
// What an audio object owes where its stream's times jump forward, and where the decoded sound
// started (see engine/audio/AudioTimeGaps.h).
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/frame.h>
}

#include "engine/file/FfmpegHelpers.h"

struct AudioGapState {
    // Stream time of sample position 0, taken from the first frame after the stream restarted.
    std::int64_t originTime = AV_NOPTS_VALUE;
    // The output position of that frame's first sample on the picture's time line.
    std::int64_t originPosition = 0;
    // A decoded frame that waits until the silence before it is delivered.
    std::unique_ptr<AVFrame, AVFrameDeleter> heldFrame;
    std::int64_t silenceLeft = 0;  // output samples of silence still owed before the held frame
    // Output samples the sound ran on past its times where an edit list's pieces meet: the frame
    // that ends a piece is played whole, and the next piece follows it.
    std::int64_t ranOn = 0;
    std::int64_t lastFrameSamples = 0;  // output samples of the frame placed last
};
