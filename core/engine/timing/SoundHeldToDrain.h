#pragma once
// The sound a decoder gives only once it is drained, past the end the stream's packets reach: a
// decoder that holds its last frame back (WMA keeps the overlap of its last transform until it is
// told the stream ended) gives it after the last packet, and that frame carries the end of the
// recorded sound. The end a file's last packets give falls short of it by as much.
#include <cstdint>

#include "engine/state/NrFile.h"

// The samples (at the stream's sample rate) the stream's decoder gives after its last packet, read
// from the packets of the second before `end` (the end of the last packet, stream time base) on the
// demuxer, the sound stream alone, fed to a decoder of its own; the demuxer is put back at the
// stream's start. 0 for a decoder that holds nothing back, and when the seek fails.
std::int64_t samplesGivenAtDrain(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t end);

// What a decoder that holds frames back gives nothing for at the stream's start: WMA's first
// packets carry the start of a transform whose first output comes with a later one.
struct SoundWithheldAtStart {
    std::int64_t samples = 0;       // the span of the packets fed before the first frame came out
    std::int64_t frameSamples = 0;  // the samples of that first frame
};

// Feeds the stream's packets from its start, the sound stream alone, to a decoder of its own until
// its first frame; the demuxer is put back at the stream's start. Nothing withheld for a decoder
// that holds nothing back, and when the seek fails.
SoundWithheldAtStart soundWithheldAtStart(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);
