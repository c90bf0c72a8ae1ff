#pragma once
// Finding the keyframe a decode must start from in a file whose demuxer has no keyframe index
// (MPEG-TS, program streams, M2TS). Their demuxers seek by time to any packet, so a seek to a
// target lands just before it, usually past the keyframe the target needs. Instead, the packets
// from a little before the target are read (demuxed, not decoded) up to the target, and the last
// keyframe met at or before it is the place to seek to. What the reads meet goes into the
// seeking table, which lives as long as the decoding object: a later jump into the same region
// finds its keyframe there without reading again.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// The keyframe that opens the target's group of pictures, and the time to seek to for it; its
// time is unknown for a keyframe stored without one (the seek time lands before it).
struct KeyframeBefore {
    std::int64_t pts = AV_NOPTS_VALUE;
    std::int64_t seekTimestamp = AV_NOPTS_VALUE;
};

// Reads packets backwards window by window from the target until a keyframe at or before it is
// met: code 0 with the keyframe; code 2 when none was found within the search's reach (the start
// of the stream, or about a minute before the target); a read failure otherwise. The demuxer is
// left anywhere: the caller repositions.
NrResult findKeyframeBeforeTarget(nr_file* file, std::int64_t targetTs, KeyframeBefore* found);

// Seeks and flushes so that decoding restarts at the keyframe before the target: from the seeking
// table when one of its groups holds the target, else the keyframe found by reading packets. When
// none is found (or the reads fail): the last keyframe the table knows before the target, else a
// plain seek to the target as for other containers.
NrResult repositionAtKeyframeBefore(nr_file* file, std::int64_t targetTs);

// The usual distance between two keyframes in frames, from the table's groups that were read
// from one keyframe to the next (the median); 0 when the table holds no such pair.
std::int64_t learnedKeyframeInterval(const nr_file* file);
