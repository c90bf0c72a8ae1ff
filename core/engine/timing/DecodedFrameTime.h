#pragma once
// The time a decoded frame presents, when the container left it without one or gave it a loose one:
// attached pictures, untimed frames, and the borrowed times of program streams.
extern "C" {
#include <libavutil/frame.h>
}

struct nr_file;

// Gives the frame that just passed the clean-start gate its presentation time (pts and best-effort
// time stamp) where the container's own cannot be used; leaves it untimed when nothing places it.
void stampDecodedFrameTime(const nr_file* file, AVFrame* frame);
