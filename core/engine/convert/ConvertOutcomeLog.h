#pragma once
// The completion step of one conversion: timings, the chosen path, and one "[CONVERT]" line per
// distinct outcome of a decoding object (at most 32, then one suppression line).
#include <chrono>
#include <string>

#include "engine/convert/CpuPixelConversion.h"
#include "engine/state/ConversionContext.h"

struct ConvertCallRecord {
    ConversionContext context;
    FrameConversionState& state;
    std::chrono::steady_clock::time_point start;
    const FrameRequest* request = nullptr;
    ConversionSnapshot decoded;
    ConversionSnapshot working;
    bool mapped = false;  // mappedFrame holds a frame of this call

    // Records the outcome in the context's status and log records and passes the result on.
    NrResult logConvertOutcomeOnce(NrResult&& result, const std::string& path);
};

inline constexpr std::size_t maxConvertLogSignatures = 32;
