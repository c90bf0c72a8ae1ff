#pragma once
// Whether the sound of a file without joins runs on past its times (engine/timing/SoundRunOn.h),
// learned by reading its audio packets: a recording joined with another and remuxed leaves no
// jump, only sound that overlaps by part of a frame where the recordings meet. Only a short file
// is read, on a second demuxer that skips every other stream's payload.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// The audio streams (of the header demuxer's) whose sound runs on; empty for a file longer than
// the limit or without audio. Adds the bytes it read to `bytesRead`.
std::vector<SoundRunOn> readSoundRunOn(const nr_file* file, const AVFormatContext* demuxer, std::int64_t& bytesRead);
