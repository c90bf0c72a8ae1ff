#pragma once
// How many threads a video decoder gets.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// The decoder thread count for a stream, from its pixel rate.
std::int32_t chooseDecoderThreadCount(AVFormatContext* context, std::int32_t streamIndex);
// Same, with the processor count given (for tests).
std::int32_t decoderThreadCountForRate(std::int64_t bitsPerSecond, std::int32_t cpuCount);
