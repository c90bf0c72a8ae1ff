#pragma once
// The choice of the pixel format a video request is answered in, and the list of formats
// announced to the host.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"

struct nr_file;

// The working record of one video request's format choice.
struct OutputFormatChoice {
    std::uint32_t requestedHostFormat = 0;       // first entry of the host's frame-format list
    std::int32_t forcedFormat = 0;               // ZelPixelFormat demanded by the request; 0 none
    std::int32_t fullRange = 0;                  // full-range value to ask the table for
    std::span<const std::int32_t> outputFormats;  // the clip's output formats (ZelPixelFormat values)
    std::int32_t naturalFormat = 0;              // the clip's natural output format; 0 until known
};

// Fills choice.naturalFormat from the clip's slot and, unless a format is already settled (natural
// or forced format known, or a single output format), probes the main decoding object for its
// natural format under the clip's main decode mutex (testing again once it holds the mutex). The
// engine's result is passed on; on codes 0 and 3 the probed format is stored in the slot and the
// choice. No main decoding object: code 1 with empty texts.
NrResult& selectOutputPixelFormat(NrResult& out, nr_file* mainFile, std::mutex& mainDecodeMutex,
                                  std::atomic<std::int32_t>& naturalFormatSlot, OutputFormatChoice& choice);

// The host format the request is answered in: the forced format, else the natural format, else the
// single output format (each through the table with choice.fullRange), else the requested code
// unchanged. The request's output format is zelFormatForHostFormat of it.
std::uint32_t chooseOutputHostFormat(const OutputFormatChoice& choice);
