#pragma once
// The end of a program stream's video when its last packets carry no time stamp.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/NrFile.h"

// In an MPEG program stream at a low bit rate several small frames share one PES packet and only the
// first of them gets a time stamp; when the file's last frames all went without one, the
// container's duration ends at the last timed frame. Each untimed packet after the last timed one
// is one more frame. Returns the presented end (stream time base) those frames give, or
// AV_NOPTS_VALUE when the file is not a program stream, its last packet is timed, or the tail
// cannot be read. Moves the demuxer back to the stream's start when it read anything.
std::int64_t programStreamUntimedTailEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream);
