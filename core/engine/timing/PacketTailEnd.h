#pragma once
// The end of a stream as its last packets give it, for an MPEG container whose demuxer estimates
// the length from whole PES packets: a PES packet that carries several audio frames counts there
// as its first frame only, so a remuxed recording's sound seems to end up to a quarter second
// early.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// The end (time plus duration, stream time base) of the stream's last packet, read frame by frame
// from a seek to its last time stamp (a video stream's from a second before its stated end); AV_NOPTS_VALUE when the seek or the read fails or no packet
// is timed. Moves the demuxer back to the stream's first packet when it moved it.
std::int64_t lastPacketEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream);

// The end of the stream's last packet read on a second demuxer of the held file: the header
// demuxer is handed to the video later, and a seek to the end leaves an MPEG demuxer's seeks
// afterwards landing elsewhere. AV_NOPTS_VALUE when the second demuxer does not see the stream.
std::int64_t lastPacketEndOnSecondDemuxer(nr_file* file, const AVStream* stream);
