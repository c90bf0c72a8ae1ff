#pragma once
// The length of a PCM sound in an MXF file without an index (engine/demux/MxfWithoutIndex.h), as
// the sum of its packets' durations, without reading the file from its start: a recorder writes one
// sound element with each picture, and at a rate that is a whole number of samples a picture each
// holds that many. The edit unit that the file's last index segments number (MxfPartitions.h) gives
// the samples before it; the packets from there on are read and summed.
#include <cstdint>

#include "engine/state/NrFile.h"

// The sum of the sound stream's packet durations (stream time base), from its first packets, the
// indexed place near the file's end and the packets after it; AV_NOPTS_VALUE when the demuxer is not
// MXF without an index, when the file numbers no place near its end, or when a packet read holds
// other than a picture's samples (a whole read of the packets then tells). The demuxer is left at
// the stream's start when it was moved.
std::int64_t mxfSoundTicksFromIndexedPlace(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);
