#pragma once
// The CUDA frame converter: turns a decoded frame in CUDA memory (software format NV12 or P010)
// into the output planes of a FrameRequest as bgra32, argb32, yuv420p or yuv420p10u, at the
// frame's size or reduced. The plan names the path or the reason it cannot run; the conversion
// leases one of the process's four converter slots and runs the kernel and copy paths. Every
// failure is an outcome with a reason, and the caller then converts on the CPU.
#include <cstdint>

struct AVFrame;
struct ConversionSource;
struct FilterGraphCache;
struct FrameRequest;
struct RequestTimings;

struct CudaConversionPlan {
    std::uint8_t supported = 0;
    const char* expectedPath = "cuda_unsupported_output";
    const char* reason = "cuda_unsupported_output";  // "" when supported
    std::int32_t sourceSoftwareFormat = -1;           // AVPixelFormat of the frames context, once read
};

struct CudaConversionOutcome {
    std::uint8_t converted = 0;
    const char* path = "cpu";  // the path when converted, else the fallback reason
};

// No side effects. The picture gives the colour the frame leaves unspecified.
CudaConversionPlan planCudaConversion(const ConversionSource& picture, const AVFrame* source,
                                      const FrameRequest* request);
// Scales through the CUDA graphs of scaleGraphs and adds its scaling and packing time to the
// timings' convert-scale and convert-pack milliseconds.
CudaConversionOutcome convertCudaFrame(const ConversionSource& picture, FilterGraphCache& scaleGraphs,
                                       RequestTimings& timings, const AVFrame* source, const FrameRequest* request);

// ZELKOR_ENABLE_CUDA_RGB_CONVERT (read once per process) is on and the format is bgra32 or argb32.
bool isCudaRgbConvertEnabled(std::int32_t format);
// 2 or 4 when the output is the source reduced by exactly that factor in both directions (even
// output sizes) and the chroma location is 1 (left); else 0.
std::int32_t evenDownscaleFactor(std::int32_t sourceWidth, std::int32_t sourceHeight, std::int32_t outputWidth,
                                 std::int32_t outputHeight, std::int32_t chromaLocation);
// The same test without the chroma location.
std::int32_t evenDownscaleFactorIgnoringChroma(std::int32_t sourceWidth, std::int32_t sourceHeight,
                                               std::int32_t outputWidth, std::int32_t outputHeight);
