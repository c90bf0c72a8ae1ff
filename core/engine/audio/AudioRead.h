#pragma once
// Reading audio by sample position: the host's request for a range of samples in float planar
// form, answered from one nr_file.
#include <cstdint>

#include "engine/state/AudioOutputFormat.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

struct AudioReadOutcome {
    std::int64_t firstSample = 0;     // as requested
    std::int64_t samplesDelivered = 0;  // per channel; fewer than asked at the end of the stream
    std::int64_t bytesWritten = 0;      // per plane
};

// The host's channel buffers: one plane per channel.
struct AudioChannelBuffers {
    float** planes = nullptr;
    std::int64_t sampleCapacity = 0;
    std::int32_t channelCount = 0;
};

// Fills dest with sampleCount samples from firstSample on (fewer at the end of the stream), in the
// given format. A request that starts inside the buffered block or at most 10,000 samples past the
// decoder's position continues forward; any other restarts the stream and decodes forward to it.
// Code 0 also when nothing is left to deliver. A range that reaches past the end of a recording
// still being written answers code 3 without texts (AudioWrittenEnd.h), with the samples before
// that end delivered. Samples past the delivered count are not written.
NrResult readNrAudioFrame(nr_file* file, AudioReadOutcome* outcome, AudioChannelBuffers* dest, std::int64_t firstSample,
                          std::int64_t sampleCount, const AudioOutputFormat* format);

// Copies min(srcLimit - srcOffset, dstLimit - dstOffset) samples per channel; returns the count.
std::int64_t copyBufferedSamples(std::uint8_t** dst, std::int64_t dstOffset, std::int64_t dstLimit, std::uint8_t** src,
                                 std::int64_t srcOffset, std::int64_t srcLimit, std::int32_t channels,
                                 std::int32_t sampleFormat);
