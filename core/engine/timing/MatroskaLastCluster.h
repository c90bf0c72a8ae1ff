#pragma once
// The end of a Matroska stream read from its last cluster, for a file that states no length for
// the stream (a recording that was never finalised, a stream copy that dropped the tags).
#include <cstdint>

#include "engine/state/NrFile.h"

// The stream's end time (stream time base): the latest packet end from a seek to its last keyframe
// to the end of the file, on a demuxer of the probe's own; the whole file when the seek fails and
// the file is small. False when the read stops early or reads more than the probe's byte limit.
bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end);
// The probe demuxer's interrupt: stops its reads once it has read more than the byte limit.
int matroskaDurationProbeInterrupt(void* opaque);
