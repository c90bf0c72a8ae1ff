#pragma once
// Helpers of the CUDA kernel tests: source pictures from the ffmpeg command line and the engine's
// CPU conversion as the oracle.
#include <filesystem>
#include <string>

#include "ConvertTestSupport.h"

namespace kerneltest {

// One testsrc2 picture with strong noise, in the given format and size, as raw bytes (P010 with
// its low 6 bits clear).
std::string noisyPicture(const std::filesystem::path& folder, AVPixelFormat format, int width, int height);

// The engine's CPU conversion of the frame into a host buffer of the format and size (plane 0
// bottom-up when asked), as tightly packed top-down planes; empty when the conversion failed.
std::string cpuConversion(const AVFrame& frame, ZelPixelFormat output, int width, int height, bool fullRange,
                          bool bottomUp);

// Largest difference between samples; 16-bit samples are compared in their top 10 bits, and
// lowBitsClear tells whether every one of `a` keeps its low 6 bits clear.
int largestSampleDifference(const std::string& a, const std::string& b, bool tenBit, bool& lowBitsClear);

}  // namespace kerneltest
