#pragma once
// The one pass over each stream's last packets that the rules reading a stream's end share: on the
// demuxer of the file's stream passes (StreamPasses.h), each stream's packets from a seek near its
// end to the end of the file, kept in the file's facts. The clip's own demuxers are never moved
// for it.
#include <cstdint>
#include <map>

#include "engine/state/NrFile.h"

// Holds a tail read whose seek an index may send far from the end (Matroska's last cluster) to a
// number of bytes: the passes' demuxer is opened with tailReadInterrupt over this.
struct TailReadLimit {
    const AVFormatContext* context = nullptr;
    std::int64_t bytesAtStart = -1;  // the demuxer's bytes read when the held read began; -1: none
};
int tailReadInterrupt(void* opaque);

// Reads into `tails` the tail of each stream whose end the description reads: in an MPEG program or
// transport stream every timed audio and video stream's, elsewhere each video stream's.
// In an MPEG stream a video stream's, and every stream's of a program stream, from its keyframe a
// second before its stated end (the reordering window, and a program stream's parser in step
// again by its last PES), an audio stream's from its last keyframe. Elsewhere from the last
// keyframe, held to a number of packets and bytes (`limit`), and read from the file's start when
// there is no index to seek by and the file is small; such a read may run long, and keeps its
// packets' span only.
void readStreamTails(nr_file* file, DemuxerSlot& pass, TailReadLimit& limit, std::map<std::int32_t, StreamTail>& tails);

// The stream's tail as the file's tail pass read it: read on the first call for any stream of the
// file, kept after. nullptr when the file could not be read, or when the pass found the stream
// otherwise than the caller's demuxer does (another codec, time base or id, or no start time).
const StreamTail* streamTailOf(nr_file* file, const AVStream* stream);
