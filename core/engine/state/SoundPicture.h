#pragma once
// The moving picture a file's sound is placed against, its stream's facts copied by value when the
// picture is chosen at open. The sound's requests read them under the clip's audio lock alone,
// while a video read under the decode lock may open the video demuxer anew (a recording that grew),
// which frees the stream they came from.
#include <cstdint>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

struct SoundPicture {
    std::int32_t stream = -1;                 // its stream index; -1 none
    std::int64_t firstTimestamp = 0;          // its first decodable time when known (0 none)
    std::int64_t startTime = AV_NOPTS_VALUE;  // the stream's start, in its time base
    AVRational timeBase{0, 1};
};
