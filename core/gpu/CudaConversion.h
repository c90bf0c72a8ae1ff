#pragma once
// The CUDA frame converter's entry points. This build has no CUDA driver: the plan checks the
// request and the frame as the converter does, then answers "cuda_driver_unavailable", and the
// conversion never runs, so every CUDA frame goes to the CPU path.
#include <cstdint>

struct AVFrame;
struct FrameRequest;
struct VideoDecoderState;

struct CudaConversionPlan {
    std::uint8_t supported = 0;
    const char* expectedPath = "cuda_unsupported_output";
    const char* reason = "cuda_unsupported_output";
    std::int32_t sourceSoftwareFormat = -1;
};

struct CudaConversionOutcome {
    std::uint8_t converted = 0;
    const char* path = "cpu";
};

// No side effects.
CudaConversionPlan planCudaConversion(const VideoDecoderState& video, const AVFrame* source,
                                      const FrameRequest* request);
CudaConversionOutcome convertCudaFrame(VideoDecoderState& video, const AVFrame* source, const FrameRequest* request);
