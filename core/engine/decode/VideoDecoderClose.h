#pragma once
// Closing a file's video decoder. The caller keeps the seeking table first (seek/SeekMemory.h)
// when the table is to outlive the decoder.
#include <cstdint>

struct nr_file;
struct VideoDecoderState;

struct CloseVideoDecoderOptions {
    std::uint8_t freeFrames = 1;
    std::uint8_t eraseCachedFrames = 1;
    std::uint8_t drainDecoder = 1;
    std::uint8_t keepFailedHardwareFormats = 0;
};
static_assert(sizeof(CloseVideoDecoderOptions) == 4);

void closeVideoDecoder(nr_file* file, const CloseVideoDecoderOptions& options);
// Releases the GPU conversion resources that belong to the decoder.
void releaseGpuConversionResources(VideoDecoderState& state);
