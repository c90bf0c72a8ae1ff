#pragma once
// What one demuxer of an MXF file without an index, or with one in stored order
// (engine/demux/MxfWithoutIndex.h), has learned of its pictures: the place in stored order of the
// next video packet it reads, and the keyframes it has read, where each starts in the file and
// which keyframe came next.
#include <cstdint>
#include <map>

#include "engine/file/MxfPartitions.h"

extern "C" {
#include <libavutil/avutil.h>
}

// A keyframe packet read.
struct MxfKeyframe {
    std::int64_t position = -1;  // the byte its packet starts at
    // The time of the keyframe read next in the same run of reads (no seek between); unknown until
    // such a read met it.
    std::int64_t nextKeyframeTime = AV_NOPTS_VALUE;
};

struct MxfPictureReads {
    std::int32_t videoStream = -1;
    // The keyframes read, by the time their packets are given (stored order moved back by the
    // reordering delay).
    std::map<std::int64_t, MxfKeyframe> keyframes;
    // The stored-order number of the next video packet; -1 when the demuxer was moved to a place
    // whose number is not known.
    std::int64_t nextPicture = -1;
    // The keyframe read last since the last seek; unknown before the first.
    std::int64_t lastKeyframeTime = AV_NOPTS_VALUE;
    // The longest time from a keyframe to the next one that the reads met; 0 before they met two.
    std::int64_t longestKeyframeGap = 0;
    // After a seek to a remembered keyframe: the byte its packet starts at, which the first video
    // packet read must start at; -1 when no landing is awaited.
    std::int64_t landingPosition = -1;
    // The edit unit near the file's end that the file's index segments number (MxfPartitions.h):
    // looked for once; forgotten when a read from it did not land on its keyframe.
    bool indexedPlaceLooked = false;
    MxfEditUnitPlace indexedPlace;
};
