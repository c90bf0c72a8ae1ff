#pragma once
// The length of a stream whose container states none (a raw stream, whose length FFmpeg guesses
// from the bit rate): every packet of the stream read from its start, their durations summed.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// The sum of the durations of the stream's packets (stream time base) into `ticks`; AV_NOPTS_VALUE
// when a packet has none or a
// read fails before the end. The demuxer is left at the stream's start.
NrResult sumPacketDurations(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex, std::int64_t* ticks);
