#pragma once
// The GPU decode recommendation of the "recommended" mode: which streams are decoded on the GPU,
// and the one output format such a stream produces without loss.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

#include "engine/state/VideoStreamFacts.h"
#include "foundation/PixelFormat.h"

struct AVCodecParameters;

struct GpuRecommendationStreamInfo {
    std::int32_t platform = 2;  // Windows
    const char* backend = nullptr;
    std::size_t backendLength = 0;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::int32_t profile = -99;
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    ZelPixelFormat naturalOutput = ZelPixelFormat::NONE;
    AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct BetaGpuRecommendation {
    bool admitted = false;
    const char* reason = nullptr;  // a static "beta_policy_" code
};

// The backend text must outlive the record.
GpuRecommendationStreamInfo makeGpuRecommendationStreamInfo(const VideoStreamFacts& stream, const char* backend);
GpuRecommendationStreamInfo makeGpuRecommendationStreamInfo(const AVCodecParameters* parameters, const char* backend);
BetaGpuRecommendation evaluateBetaGpuRecommendation(const GpuRecommendationStreamInfo& info);
bool isNaturalGpuOutput(const GpuRecommendationStreamInfo& info, ZelPixelFormat format);
