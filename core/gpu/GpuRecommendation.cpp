/*
 * Decides whether a video stream should be decoded on the GPU, and which output format matches its
 * decoded pictures. The builders flatten stream facts or FFmpeg codec parameters into one record,
 * and the evaluation runs that record through a chain of checks that stops at the first refusal.
 * No device is opened and no state is kept, so the answer depends on the record alone.
 */
#include "gpu/GpuRecommendation.h"

#include <cstring>
#include <string_view>

extern "C" {
#include <libavcodec/codec_par.h>
}

#include "foundation/PixelFormatMapping.h"

namespace {

std::string_view backendOf(const GpuRecommendationStreamInfo& info) {
    // A null backend becomes an empty view, which differs from "cuda", so the callers need no null
    // test of their own.
    return info.backend != nullptr ? std::string_view(info.backend, info.backendLength) : std::string_view();
}

bool isEightBit420(AVPixelFormat format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

bool isHevcMain10(const GpuRecommendationStreamInfo& info) {
    // Both profile and pixel format are tested because the Main 10 profile also permits 8-bit
    // pictures.
    return info.codecId == AV_CODEC_ID_HEVC && info.profile == 2 && info.pixelFormat == AV_PIX_FMT_YUV420P10LE;
}

bool recommendedCodecProfile(const GpuRecommendationStreamInfo& info) {
    if (info.codecId == AV_CODEC_ID_H264) return info.profile == 100 && isEightBit420(info.pixelFormat);
    if (info.codecId == AV_CODEC_ID_HEVC) return (info.profile == 1 && isEightBit420(info.pixelFormat)) || isHevcMain10(info);
    return false;
}

}  // namespace

GpuRecommendationStreamInfo makeGpuRecommendationStreamInfo(const VideoStreamFacts& stream, const char* backend) {
    GpuRecommendationStreamInfo info;
    info.backend = backend;
    info.backendLength = backend != nullptr ? std::strlen(backend) : 0;
    info.codecId = stream.codecId;
    info.profile = stream.profile;
    info.pixelFormat = stream.pixelFormat;
    // Reads the field set two lines up, so the pixel format has to be assigned before this.
    info.naturalOutput = naturalOutputPixelFormat(info.pixelFormat);
    info.colorSpace = stream.colorSpace;
    info.colorRange = stream.colorRange;
    info.width = stream.width;
    info.height = stream.height;
    return info;
}

GpuRecommendationStreamInfo makeGpuRecommendationStreamInfo(const AVCodecParameters* parameters, const char* backend) {
    return makeGpuRecommendationStreamInfo(videoStreamFactsOf(parameters), backend);
}

BetaGpuRecommendation evaluateBetaGpuRecommendation(const GpuRecommendationStreamInfo& info) {
    if (info.width <= 0 || info.height <= 0) return {false, "beta_policy_missing_source_metadata"};
    if (backendOf(info) != "cuda") return {false, "beta_policy_backend_not_recommended"};
    if (!recommendedCodecProfile(info)) return {false, "beta_policy_windows_cuda_codec_profile_not_recommended"};
    // An unspecified colour space or range is refused as well: the metadata must name BT.709 and
    // one of the two ranges.
    if (info.colorSpace != AVCOL_SPC_BT709 ||
        (info.colorRange != AVCOL_RANGE_MPEG && info.colorRange != AVCOL_RANGE_JPEG))
        return {false, "beta_policy_windows_cuda_color_metadata_not_recommended"};
    // Widened to 64 bits before multiplying, so large sizes cannot overflow. 2560x1440 gives
    // 3,686,400 and is refused; 2560x1600 gives 4,096,000 and passes.
    if (static_cast<std::int64_t>(info.width) * info.height < 4000000) return {false, "beta_policy_resolution_below_4mp"};
    if (info.codecId == AV_CODEC_ID_H264) return {true, "beta_policy_cuda_h264_high_420"};
    if (isHevcMain10(info)) return {true, "beta_policy_cuda_hevc_main10_420"};
    // The profile check has passed and the other two cases have returned, so this is 8-bit HEVC
    // Main.
    return {true, "beta_policy_cuda_hevc_main_420"};
}

// Does not repeat the admission checks: a "cuda" stream other than HEVC Main 10 is matched against
// YUV420P whatever its codec.
bool isNaturalGpuOutput(const GpuRecommendationStreamInfo& info, ZelPixelFormat format) {
    if (backendOf(info) != "cuda") return false;
    if (isHevcMain10(info)) return format == ZelPixelFormat::YUV420P10U;
    return format == ZelPixelFormat::YUV420P;
}
