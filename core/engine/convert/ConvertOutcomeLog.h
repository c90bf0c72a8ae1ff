#pragma once
// The completion step of one conversion: timings, the chosen path, and one "[CONVERT]" line per
// distinct outcome of a decoding object (at most 32, then one suppression line).
#include <chrono>
#include <string>

#include "engine/convert/CpuPixelConversion.h"

struct VideoDecoderState;

struct ConvertCallRecord {
    nr_file& file;
    FrameConversionState& state;
    VideoDecoderState& video;
    std::chrono::steady_clock::time_point start;
    const FrameRequest* request = nullptr;
    ConversionSnapshot decoded;
    ConversionSnapshot working;
    bool mapped = false;  // mappedFrame holds a frame of this call

    // Records the outcome and moves result into out.
    void logConvertOutcomeOnce(NrResult& out, NrResult&& result, const std::string& path);
};

inline constexpr std::size_t maxConvertLogSignatures = 32;
