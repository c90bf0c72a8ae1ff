#pragma once
// The one pass over a file's first packets that every rule reading a stream's head shares: one
// demuxer of the held file reads the first packets of every stream at once, and what they hold
// (their times and flags, and for H.264 which are fields) is kept in the file's facts.
#include "engine/state/NrFile.h"

// The stream's head as the file's head pass read it: read on the first call for any stream of the
// file, kept after. nullptr when the file could not be read, or when the pass found the stream
// otherwise than the caller's demuxer does (another codec or time base).
const StreamHead* streamHeadOf(nr_file* file, const AVStream* stream);
