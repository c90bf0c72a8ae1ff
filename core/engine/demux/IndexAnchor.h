#pragma once
// An entry of a demuxer's index as the priming of a seek reads it: a keyframe's time (in its
// stream's time base) and where its packet starts in the file; -1 where none is known.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
}

struct IndexAnchor {
    std::int64_t time = AV_NOPTS_VALUE;
    std::int64_t position = -1;
};
