#pragma once
// One output frame request handed to the engine: the output size, pixel format and range, the
// lookup strategy, the colour handling of the conversion and the host's output planes.
#include <cstdint>

enum FrameReadStrategy : std::int32_t {
    frameReadAccurate = 0,
    frameReadFast = 1,
    frameReadReferenceAccurate = 2,
};

struct FrameRequest {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t format = 0;     // ZelPixelFormat
    std::int32_t fullRange = 0;  // 1 full range, 0 limited range
    std::int32_t strategy = frameReadAccurate;
    std::int32_t colourRangeOverride = 0;  // 0 none, 1 limited, 2 full
    std::int32_t colourMatrix = 2;         // AVColorSpace; 2 (unspecified) unless set
    std::uint8_t* planes[8] = {};
    std::int32_t rowBytes[8] = {};  // a negative stride writes the plane bottom-up
    std::uint8_t intent = 0;        // DecodeRequestIntent
    std::uint8_t auxiliaryFile = 0;
};

// "accurate", "fast", "reference_accurate"; "unknown" for any other value.
const char* frameReadStrategyName(std::int32_t strategy);
