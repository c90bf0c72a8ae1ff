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

// The end (time plus duration, stream time base) of the stream's last packet, as the file's tail
// pass read it (StreamTailPass.h); AV_NOPTS_VALUE when the pass does not see the stream or no
// packet is timed.
std::int64_t lastPacketEnd(nr_file* file, const AVStream* stream);
