#pragma once
// A frame rate for pictures that lie on no standard rate's grid, such as an animation whose pictures
// are held for different times. A frame shows the picture whose time is nearest to it (the frames
// between pictures holding the last one), so every picture is shown at some frame when no two of
// them fall on one frame.
#include <cstdint>

extern "C" {
#include <libavutil/rational.h>
}

// True when no two of the times fall on one frame of the rate laid from the first time, each time
// taken to its nearest frame as the frame lookup does; equal times count once. The times are
// sorted in place.
bool rateShowsEveryPicture(std::int64_t* times, std::int32_t count, AVRational timeBase, AVRational rate);

// The coarser of two rates that show every picture: the grid of the pictures' common spacing (every
// picture on a frame; raised by whole multiples to at least one frame a second) and the coarsest
// whole standard rate. Neither above 240 frames a second; {0, 1} when neither shows them all or
// fewer than two distinct times are given. The times are sorted in place.
AVRational rateShowingEveryPicture(std::int64_t* times, std::int32_t count, AVRational timeBase);
