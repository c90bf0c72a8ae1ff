#pragma once
// The first and last times of a stream learned from its packets, for a length the container does
// not state or a length asked to be accurate.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// The first and last times of a stream (stream time base), learned from its packets: the end from
// the last keyframe on, the first from the stream's start; every packet when the end is not found
// that way. endIsFrameStart, when given, tells whether the last packet carried no duration, so that
// the end is its frame's start. Leaves the demuxer at the stream's start.
NrResult findStreamTimeInfoFromPackets(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex,
                                       std::int64_t* first, std::int64_t* end,
                                       bool* endIsFrameStart = nullptr);
