#pragma once
// The parts of a host video request that depend only on its numbers: the frame index of a host
// time, the classification of the request, the intent it carries to the engine, the colour matrix
// of YUV output and the host answer of a failed read.
#include <cstdint>
#include <optional>

#include "engine/state/NrFileHeader.h"
#include "foundation/NrResult.h"
#include "gpu/DecodePolicy.h"
#include "importer/hostsdk/HostSelectors.h"

// What one request is, derived once.
struct SourceVideoRequestClass {
    bool thumbFirst = false;         // thumbnail of frame 0: the clip's poster
    bool bigPrefetch = false;        // speculative prefetch of an image of at least 3840 x 2160 at stream size
    bool downscaledUnknown = false;  // unknown intent, smaller than the stream
    bool isolated = false;           // speculative prefetch kept apart from the main decoder
    bool utility = false;            // a request that must not disturb playback
};

struct SourceVideoRequestShape {
    std::int32_t renderIntent = imRenderIntent_Unknown;
    std::int32_t frameIndex = 0;
    std::int32_t requestedWidth = 0;
    std::int32_t requestedHeight = 0;
    std::int32_t streamWidth = 0;
    std::int32_t streamHeight = 0;
};

// isolatedPrefetch is ZELKOR_PRPRO_ISOLATED_GPU_PREFETCH (default on).
SourceVideoRequestClass classifySourceVideoRequest(const SourceVideoRequestShape& shape, bool isolatedPrefetch);

// The frame whose start the host time falls in: av_rescale(time, rate numerator, ticks per
// second) / rate denominator (integer division).
std::int64_t frameIndexForHostTime(std::int64_t hostTime, std::int64_t rateNum, std::int64_t rateDen,
                                   std::int64_t ticksPerSecond);

// Logs a request for a frame outside the file, rate-limited over the process (the first 10, then
// every 1000th with the occurrence count).
void logFrameOutsideFile();

DecodeRequestIntent decodeRequestIntentFromRenderIntent(std::int32_t renderIntent);

// High byte 1 when the auxiliary object reads; low byte the thread's request intent when a
// decode request id is active, else the render intent's.
std::uint16_t makeRequestIntentWord(std::int32_t renderIntent, bool auxiliaryUsed, bool decodeRequestActive,
                                    DecodeRequestIntent requestIntent);

// The colour matrix of YUV output: BT.2020 non-constant luminance (9) for BT.2020 PQ/HLG streams
// or a color_space option of 9 to 14, unspecified (2) otherwise and for hosts that predate it.
std::int32_t sourceVideoColourMatrix(bool hostPastVersion13, std::optional<std::int32_t> colorSpaceOption,
                                     const NrFileHeader& header);

// The host's answer to a failed read: imMemErr for code 4, imFrameNotFound for 2 and 3, else
// imDecompressionError.
std::int32_t hostResultForReadFailure(int code);

// A read that ended past the last frame (code 2) carries no texts from the engine: the host gets
// a title and a text that name the frame asked for and the clip's last frame. Every other result
// passes unchanged.
NrResult describeFrameNotFound(const NrResult& result, std::int32_t frameIndex, std::int32_t frameCount);
