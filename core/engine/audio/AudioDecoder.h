#pragma once
// Decoding the audio stream of an nr_file forward, one frame at a time, into its sample buffer.
#include <cstdint>

#include "engine/state/AudioOutputFormat.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Decodes the next audio frame and resamples it into the buffer. On success the block's first
// sample position and count are set and the cursor moves past the block. At the end of the stream
// the decoder is drained and then the resampler, so the last samples come out as the final
// blocks; after them code 2 with the cursor unknown. readAny (when given) is set once a packet
// was read.
NrResult audio_decode_frame(nr_file* file, AudioSampleBuffer* buffer, std::int64_t* blockStart,
                            std::int64_t* blockSamples, std::int64_t* cursor, const AudioOutputFormat& format,
                            bool* readAny);

// Drops what the decoder holds and starts the records of the decode run afresh (the position
// unknown until the next block).
void flushAudioDecoder(nr_file* file);
