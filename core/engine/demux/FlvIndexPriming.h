#pragma once
// An FLV file without a keyframe list in its metadata (as most recorders write it): FFmpeg's FLV
// demuxer indexes only the keyframes it has read, and its seek goes to the last indexed keyframe
// before the time asked for, reading on to the time only when the time lies past every entry. Once
// a read near the file's end (the length scan) or a far read has added entries, a seek far into the
// file lands at a keyframe read long before, and the decoder goes through every picture in between.
//
// Before such a seek, the demuxer is moved by byte to the first tag after where the file's bytes
// place a little before the time (it trusts the tag header it lands on), and reads packets on
// (demuxing, no decoding) until past the time: the keyframes there are indexed, and FFmpeg's own
// seek then lands on the keyframe before the time. Where the guess lands past the time it moves
// back; where it cannot find the place, FFmpeg's seek goes as before.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// For the stream `streamIndex` of an FLV demuxer, indexes the keyframes just before
// `timestamp` (stream time base) when the index holds none within a few seconds before it.
void primeFlvIndexBefore(AVFormatContext* demuxer, std::int32_t streamIndex, std::int64_t timestamp);
