#pragma once
// The one pass over a file's first packets that every rule reading a stream's head shares: one
// demuxer of the held file reads the first packets of every stream at once, and what they hold
// (their times and flags, for H.264 which are fields, and in an MPEG stream where its first whole
// picture lies) is kept in the file's facts. It runs on the demuxer of the file's stream passes
// (StreamPasses.h).
#include <cstdint>
#include <map>

#include "engine/state/NrFile.h"

// Reads the first packets of every stream of `pass`, a demuxer of the held file at its start, into
// `heads`: at most headReads packets in all, at most headPacketsPerStream of each stream (and,
// for an H.264 stream in an MPEG stream, its first group of pictures).
void readStreamHeads(const nr_file* file, AVFormatContext* pass, std::map<std::int32_t, StreamHead>& heads);

// The stream's head as the file's head pass read it: read on the first call for any stream of the
// file, kept after. nullptr when the file could not be read, or when the pass found the stream
// otherwise than the caller's demuxer does (another codec, time base or id).
const StreamHead* streamHeadOf(nr_file* file, const AVStream* stream);
