#pragma once
// Where the sound a stream's packets hold ends as its decoder gives it, in samples, when the end of
// its last packet comes on a clock coarser than its samples (Matroska's milliseconds round every
// block's time): the decoder drops the codec's delay before time 0 (Opus's pre-skip, which the
// first packet's time rounds) and the discard padding its last packet states, and gives whole
// frames of the codec between (an Opus frame lasts a multiple of 2.5 ms).
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// The length in microseconds from the stream's start (its first packet's time) to the end of the
// sound the decoder gives, for a last packet ending at `packetEnd` (stream time base) whose last
// `discarded` samples the decoder drops. AV_NOPTS_VALUE when the ticks say it as well: a codec whose
// frames have no fixed grid and a packet that drops nothing.
std::int64_t decodedSoundLengthMicros(const AVStream* stream, std::int64_t packetEnd, std::int64_t discarded);
