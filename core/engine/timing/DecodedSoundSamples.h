#pragma once
// The samples a PCM sound stream of an MPEG program stream decodes to, counted whole. A PES packet's
// time stands for the first sound frame that starts in it, which may lie inside the packet (FFmpeg's
// muxer states the packet's first byte as that frame's start all the same, and a packet's first
// bytes may end the frame before): its time places its samples up to a frame late, and the end the
// last packet gives runs past the sound by as much. The decoder's count is what plays.
#include <cstdint>

#include "engine/state/NrFile.h"

// Whether the stream's samples are its bytes (a PCM codec): the count above applies.
bool soundIsPcm(const AVStream* stream);

// Every packet of the stream from its start, the sound stream alone, fed to a decoder of its own:
// the samples it gives, drained. The demuxer is put back at the stream's start; AV_NOPTS_VALUE when
// the seek, the decoder or a read before the end fails.
std::int64_t decodedSoundSamples(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);
