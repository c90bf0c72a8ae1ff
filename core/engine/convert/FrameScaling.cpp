/*
 * Converts a frame in memory to a requested size and pixel format, writing straight into buffers
 * the caller owns. The entry point tries a row copy for unchanged packed RGB, then a detour
 * through an aligned image when the caller's strides are too tight, and otherwise wraps the
 * caller's planes in an AVFrame that is copied or scaled. The detour calls the entry point again
 * without an owner, so it cannot repeat. Negative results are AVERROR codes.
 */
#include "engine/convert/FrameScaling.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "engine/state/FrameConversionState.h"
#include "engine/file/FfmpegHelpers.h"
#include "foundation/Logger.h"

namespace {

constexpr int kPlaneCount = 4;

// Meant for values of zero and up: 1366 rounded to a multiple of 8 is 1373 / 8 * 8 = 1368.
std::int32_t roundUp(std::int32_t value, std::int32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

bool isSameFormatPackedRgbCopy(const AVFrame* source, AVPixelFormat format, std::int32_t width, std::int32_t height) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    if (descriptor == nullptr || source->format != format || source->width != width || source->height != height)
        return false;
    // Of these flags only RGB may be set. That leaves formats with all their bytes in plane 0,
    // such as BGRA, so copying one plane copies the picture; planar RGB fails the test.
    const std::uint64_t mask = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                               AV_PIX_FMT_FLAG_PLANAR | AV_PIX_FMT_FLAG_RGB;
    return (descriptor->flags & mask) == AV_PIX_FMT_FLAG_RGB && descriptor->nb_components >= 3;
}

int copyPackedRows(const AVFrame* source, std::uint8_t* const planes[], const std::int32_t strides[],
                   std::int32_t width, std::int32_t height, AVPixelFormat format) {
    const int rowLength = av_image_get_linesize(format, width, 0);
    // Strides are compared by absolute value because a negative one is valid: it describes an
    // image stored bottom-up.
    if (width <= 0 || height <= 0 || rowLength <= 0 || source->data[0] == nullptr || planes[0] == nullptr ||
        std::abs(source->linesize[0]) < rowLength || std::abs(strides[0]) < rowLength)
        return AVERROR(EINVAL);
    for (std::int32_t row = 0; row < height; ++row) {
        // The offset is worked out in 64 bits, so large images do not overflow it, and a negative
        // stride walks backwards from the first row.
        std::memcpy(planes[0] + std::int64_t(row) * strides[0], source->data[0] + std::int64_t(row) * source->linesize[0],
                    static_cast<size_t>(rowLength));
    }
    return height;
}

// Tells whether a stride lacks the room of a row padded to 8 pixels and 32 bytes. For BGRA at
// width 1366 that is 1368 * 4 = 5472 bytes, so a tight stride of 5464 needs the detour. A zero
// stride marks an unused plane.
bool needsIntermediate(AVPixelFormat format, std::int32_t width, const std::int32_t strides[]) {
    int lineSizes[kPlaneCount] = {};
    if (av_image_fill_linesizes(lineSizes, format, roundUp(width, 8)) < 0) return true;
    for (int i = 0; i < kPlaneCount; ++i) {
        if (strides[i] != 0 && std::abs(strides[i]) < roundUp(lineSizes[i], 32)) return true;
    }
    return false;
}

int scaleThroughIntermediate(SwsContext* scaler, const AVFrame* source, std::uint8_t* const planes[],
                             const std::int32_t strides[], std::int32_t width, std::int32_t height,
                             AVPixelFormat format, std::int32_t outputRange, std::int32_t outputMatrix,
                             FrameConversionState& owner) {
    // An existing image is reused without comparing size or format, so the owner must drop it when
    // either changes. The owner also keeps the memory after this call.
    if (owner.imagePlanes[0] == nullptr &&
        av_image_alloc(owner.imagePlanes, owner.imageLineSizes, roundUp(width, 8), height, format, 32) < 0)
        return AVERROR(ENOMEM);
    // The null owner makes this inner call write to the image directly instead of coming back
    // here.
    const int result = swsScaleFrameToBuffer(scaler, source, owner.imagePlanes, owner.imageLineSizes, width, height,
                                             format, outputRange, outputMatrix, nullptr);
    if (result < 0) return result;
    for (int i = 0; i < kPlaneCount; ++i) {
        if (planes[i] == nullptr || strides[i] == 0 || owner.imagePlanes[i] == nullptr) continue;
        // Measured from the true width, not the padded one, so the padding never reaches the
        // caller's rows.
        const int rowLength = av_image_get_linesize(format, width, i);
        if (rowLength <= 0) continue;
        av_image_copy_plane(planes[i], strides[i], owner.imagePlanes[i], owner.imageLineSizes[i], rowLength,
                            planeHeight(format, i, height));
    }
    return result;
}

// Passed explicitly because av_buffer_create falls back to freeing the memory itself when given no
// callback, and these planes belong to the caller.
void ignoreFree(void*, std::uint8_t*) {}

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// An AVFrame over the caller's planes; its buffers own nothing.
int wrapDestination(AVFrame* destination, const AVFrame* source, std::uint8_t* const planes[],
                    const std::int32_t strides[], std::int32_t width, std::int32_t height, AVPixelFormat format,
                    std::int32_t outputRange, std::int32_t outputMatrix) {
    // Comes first, since the fields set below must replace what is copied from the source.
    const int copied = av_frame_copy_props(destination, source);
    if (copied < 0) {
        ZEL_LOG_FN(zlog::error, "swsScaleFrameToBuffer", "av_frame_copy_props failed before sws_scale_frame: {} ({})",
                   copied, avErrorToString(copied));
        return copied;
    }
    destination->format = format;
    destination->width = width;
    destination->height = height;
    destination->color_range = static_cast<AVColorRange>(outputRange);
    destination->color_primaries = source->color_primaries;
    destination->color_trc = source->color_trc;
    destination->chroma_location = source->chroma_location;
    // Without a requested matrix, a source that names one gives output tagged BT.709, even if its
    // own was BT.2020; an untagged source stays untagged.
    if (outputMatrix != AVCOL_SPC_UNSPECIFIED) destination->colorspace = static_cast<AVColorSpace>(outputMatrix);
    else destination->colorspace = source->colorspace != AVCOL_SPC_UNSPECIFIED ? AVCOL_SPC_BT709 : AVCOL_SPC_UNSPECIFIED;
    // Both arrays are read up to index 7, so they must hold eight entries, with null or zero for
    // unused planes.
    for (int i = 0; i < 8; ++i) {
        destination->data[i] = planes[i];
        destination->linesize[i] = strides[i];
        if (planes[i] == nullptr || strides[i] == 0) continue;
        const std::int64_t rows = planeHeight(format, i, height);
        const std::int64_t bytes = std::int64_t(std::abs(strides[i])) * rows;
        // With a negative stride the plane pointer is the top row, which has the highest address.
        // For 1080 rows the buffer therefore starts 1079 strides below it.
        std::uint8_t* lowest = strides[i] < 0 ? planes[i] + std::int64_t(strides[i]) * (rows - 1) : planes[i];
        destination->buf[i] = av_buffer_create(lowest, static_cast<size_t>(bytes), ignoreFree, nullptr, 0);
        if (destination->buf[i] == nullptr) return AVERROR(ENOMEM);
    }
    return 0;
}

// libswscale here has no no-op test: the same format, size and range make a plain copy.
bool isSameParameters(const AVFrame* destination, const AVFrame* source) {
    // An unspecified range counts as limited, so it equals an explicit MPEG range.
    const auto range = [](int r) { return r == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG; };
    return destination->format == source->format && destination->width == source->width &&
           destination->height == source->height && range(destination->color_range) == range(source->color_range);
}

// Checks pointers and row lengths of each plane before av_frame_copy is allowed to touch them.
int copySameParameters(AVFrame* destination, const AVFrame* source) {
    const auto format = static_cast<AVPixelFormat>(destination->format);
    const int planeCount = av_pix_fmt_count_planes(format);
    for (int i = 0; i < planeCount; ++i) {
        const int rowLength = av_image_get_linesize(format, destination->width, i);
        if (rowLength < 1 || destination->data[i] == nullptr || source->data[i] == nullptr ||
            std::abs(destination->linesize[i]) < rowLength || std::abs(source->linesize[i]) < rowLength)
            return AVERROR(EINVAL);
    }
    return av_frame_copy(destination, source);
}

}  // namespace

std::int32_t planeHeight(AVPixelFormat format, std::int32_t plane, std::int32_t height) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    // Only planes 1 and 2 can be subsampled; luma, alpha and planar RGB keep the full height.
    if (descriptor == nullptr || (plane != 1 && plane != 2) || (descriptor->flags & AV_PIX_FMT_FLAG_RGB)) return height;
    // Rounds up, so 4:2:0 chroma of a 1081-row picture has 541 rows and the last odd row keeps its
    // colour.
    return AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
}

int swsScaleFrameToBuffer(SwsContext* scaler, const AVFrame* source, std::uint8_t* const planes[],
                          const std::int32_t strides[], std::int32_t width, std::int32_t height, AVPixelFormat format,
                          std::int32_t outputRange, std::int32_t outputMatrix, FrameConversionState* intermediateOwner) {
    if (source == nullptr) return AVERROR(EINVAL);
    if (isSameFormatPackedRgbCopy(source, format, width, height))
        return copyPackedRows(source, planes, strides, width, height, format);
    if (intermediateOwner != nullptr && needsIntermediate(format, width, strides))
        return scaleThroughIntermediate(scaler, source, planes, strides, width, height, format, outputRange,
                                        outputMatrix, *intermediateOwner);
    std::unique_ptr<AVFrame, FrameFree> destination(av_frame_alloc());
    if (!destination) return AVERROR(ENOMEM);
    const int wrapped =
        wrapDestination(destination.get(), source, planes, strides, width, height, format, outputRange, outputMatrix);
    if (wrapped < 0) return wrapped;
    // The same format, size and range is a plain copy: libswscale here writes nothing at all for
    // some such pairs (P010 into P010) and cannot take negative strides.
    if (isSameParameters(destination.get(), source)) return copySameParameters(destination.get(), source);
    // Tested this late because the plain copies above work without a scaler.
    if (scaler == nullptr) return AVERROR(EINVAL);
    return sws_scale_frame(scaler, destination.get(), source);
}
