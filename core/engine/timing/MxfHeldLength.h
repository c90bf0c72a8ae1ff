#pragma once
// The length of a stream in an MXF file without an index (engine/demux/MxfWithoutIndex.h): the
// header partition states the length its writer meant to write, which a file cut before its footer
// does not hold (or a length guessed from the bit rate, when the header states none). The packets
// the file holds give it.
#include <cstdint>

#include "engine/state/NrFile.h"

// The stream's length (microseconds) as the file holds it, for a file at rest whose demuxer is MXF
// without an index; AV_NOPTS_VALUE otherwise (the stated length stays while the file may still be
// written). Read once per file and stream.
std::int64_t mxfHeldLengthMicros(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);

// The end (stream time base) of what the stream's whole packets hold: the stream's start plus their
// durations, read from the file's start (such a demuxer knows no other place's time); the demuxer is
// put back at the stream's start. AV_NOPTS_VALUE for a demuxer that is not MXF without an index,
// when a packet carries no duration, or when the seek fails.
std::int64_t mxfHeldStreamEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);
