#pragma once
// The first decodable frame of an H.264 stream in an MPEG program or transport stream, whose first
// group of pictures may hold pictures presented before the stream's start time, or, coded in
// fields, start with a field whose pair is missing, which the decoder never shows.
#include <cstdint>

#include "engine/state/NrFile.h"

// The time stamp (stream time base) of the first frame the decoder gives whole, when the first
// group of pictures presents one before the stream's start time and after 0, or, for field
// pictures, when the first one it gives comes after the start time; read by decoding that
// group on a demuxer of the probe's own. 0 otherwise. For MPEG program and transport streams.
std::int64_t probeMpegH264FirstTimestamp(nr_file* file, AVStream* stream);
