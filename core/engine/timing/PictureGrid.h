#pragma once
// Where a video stream's first picture belongs, read from its first packets. Two kinds of file put
// it elsewhere than the stream's start time says: a stream whose start FFmpeg copied from an
// earlier stream (a Matroska title card after the sound's priming), and an MP4 written without an
// edit list whose first sample was moved back to 0 with its duration stretched (fragmented MP4 from
// live recorders with AAC): the pictures after it keep a steady spacing that the first one does not.
#include <cstdint>

#include "engine/state/NrFile.h"

struct PictureGrid {
    // The first picture's time on the grid (stream time base); AV_NOPTS_VALUE when unknown.
    std::int64_t firstTime = AV_NOPTS_VALUE;
    // The steady spacing of the pictures after a stretched first one (ticks); 0 when there is none.
    std::int64_t stretchedFirstPeriod = 0;
};

// The grid as the pure arithmetic finds it in the presentation times of a stream's first packets.
PictureGrid pictureGridFromTimes(std::int64_t* times, std::int32_t count);
// The grid of the stream's first pictures, as the file's head pass read them (StreamHeadPass.h).
PictureGrid pictureGridOf(nr_file* file, const AVStream* stream);
