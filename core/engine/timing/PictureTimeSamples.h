#pragma once
// Picture times to lay a frame grid on, from what a container already holds or a short read of
// its head.
#include <cstdint>
#include <vector>

#include "engine/state/NrFile.h"

// The time of every sample the demuxer indexed for the stream when it opened (MP4 / QuickTime keep
// every sample there), leaving out those an edit list never shows. These are decode times: they
// keep the pictures' spacing on the grid, reordered.
std::vector<std::int64_t> indexedSampleTimes(const AVStream* stream);

// The presentation times of the stream's first pictures (at most `pictures`), read from the start
// of a demuxer of their own once per file (kept in its stream facts); empty when a picture has no
// time or the file cannot be read.
std::vector<std::int64_t> headPictureTimes(nr_file* file, const AVStream* stream, std::int32_t pictures);
