#pragma once
// The GPU conversion dispatcher: decides whether a hardware frame can be converted on the GPU
// straight into the request's buffers, runs the converter of the frame's backend, and records
// why it did or did not. It never fails the conversion: the CPU path follows when it declines.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/state/ConversionContext.h"
#include "foundation/NrResult.h"
#include "gpu/GpuRecommendation.h"

struct AVFrame;
struct FrameRequest;

struct GpuConvertCapability {
    std::uint8_t supported = 0;
    const char* expectedPath = nullptr;
    const char* reason = nullptr;
};

struct DirectConvertOutcome {
    std::uint8_t converted = 0;
    const char* path = nullptr;
};

// Always code 0; *converted is 1 when the request's buffers hold the frame. The context's request
// status receives the capability and the fallback reason.
NrResult tryConvertMatchingHardwareFrame(ConversionContext context, const FrameRequest* request,
                                         const AVFrame* hardwareFrame, std::uint8_t* converted, std::string* path);

// ZELKOR_GPU_CONVERT when set and not empty, else ZELKOR_GPU_BGRA when set and not empty, else
// true; computed once per process.
bool gpuConvertEnabledForDispatch();
void recordGpuConvertCapability(FrameRequestStatus& status, const GpuConvertCapability& capability);
// Capability "unsupported" with the reason (default "direct_convert_unavailable") as expected
// path and fallback reason.
DirectConvertOutcome markDirectConvertUnavailable(FrameRequestStatus& status, const char* reason);
// Describes the picture's stream for the GPU recommendation, with the backend of a hardware pixel
// format.
GpuRecommendationStreamInfo hardwareBackendForPixelFormat(const ConversionSource& picture, AVPixelFormat format);
