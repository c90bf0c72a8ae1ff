#pragma once
// The end of a program stream's video when its last packets carry no time stamp.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// In an MPEG program stream at a low bit rate several small frames share one PES packet and only the
// first of them gets a time stamp; when one of the last frames went without one (the last packets,
// or a reference frame presented after the B-frames that follow it), the container's duration ends
// at the last timed frame. The presented end is then the last packet's decode end (each untimed
// packet after the last timed one is one more frame) plus the reordering delay at the start.
// Returns that end (stream time base), or AV_NOPTS_VALUE when every packet from the last keyframe
// on is timed or the tail cannot be read; for program streams. Moves the demuxer
// back to the stream's start when it read anything.
std::int64_t programStreamUntimedTailEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream);
