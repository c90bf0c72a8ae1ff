#pragma once
// The end of the last picture an MP4 or QuickTime edit list presents.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// A stream copy cut inside a group of pictures keeps the packets whose decode times fall inside
// the cut. With reordered frames a reference frame presented after a B-frame that was left out
// can still be kept, so the presented times skip a frame period near the end: the cut holds fewer
// samples than frame periods up to its last picture. Reads the stream's packets from its last
// keyframe to the end and returns the latest presented end (time plus duration, stream time base)
// of a packet the edit list keeps, or AV_NOPTS_VALUE when the tail cannot be read; for MP4 and
// QuickTime. A picture lasts at least `oneFrame` ticks: one whose stated duration is shorter (the
// last sample of a recording stopped inside its frame period) still shows for the frame it starts.
// Moves the demuxer back to the stream's start when it read anything.
std::int64_t editListPresentedEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, std::int64_t oneFrame);
