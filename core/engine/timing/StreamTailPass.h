#pragma once
// The one pass over each stream's last packets that the rules reading a stream's end share: on the
// demuxer of the file's stream passes (StreamPasses.h), each audio and video stream's packets from a
// seek near its end to the end of the file, kept in the file's facts. The clip's own demuxers are
// never moved for it.
#include <cstdint>
#include <map>

#include "engine/state/NrFile.h"

// Reads the tail of every timed audio and video stream of `pass` into `tails`. A video stream's,
// and every stream's of a program stream, from its keyframe a second before its stated end (the
// reordering window, and a program stream's parser in step again by its last PES); other streams'
// from their last keyframe.
void readStreamTails(nr_file* file, DemuxerSlot& pass, std::map<std::int32_t, StreamTail>& tails);

// The stream's tail as the file's tail pass read it: read on the first call for any stream of the
// file, kept after. nullptr when the file could not be read, or when the pass found the stream
// otherwise than the caller's demuxer does (another codec, time base or id, or no start time).
const StreamTail* streamTailOf(nr_file* file, const AVStream* stream);
