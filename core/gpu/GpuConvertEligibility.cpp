/*
 * Checks an output request against the pixel format a conversion would write, and settles the
 * colour range and matrix of a frame. A refusal is a short reason word that gets the caller's
 * prefix and lands in a per-thread buffer. The colour lookups go from the most specific source to
 * the least, from frame to decoder to stream, and stop at the first usable value.
 */
#include "gpu/GpuConvertEligibility.h"

#include <cstdlib>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include "engine/state/FrameRequest.h"
#include "engine/state/ConversionContext.h"

bool packedRgb(ZelPixelFormat format) {
    return format == ZelPixelFormat::BGRA_32 || format == ZelPixelFormat::ARGB_32;
}

// The prefix "hardware" and the reason "wrong_output" give "hardware_wrong_output". The buffer is
// overwritten before reason is read, so reason must not be a pointer this function returned
// earlier on the same thread.
const char* hardwareConvertReasonText(const char* prefix, const char* reason) {
    thread_local std::string text;
    text = prefix != nullptr ? prefix : "hardware";
    text += '_';
    text += reason != nullptr ? reason : "error";
    return text.c_str();
}

namespace {

// A negative row byte count means rows stored upwards in memory, so it is accepted only for
// bottom-up output; zero never is.
bool rowBytesUsable(std::int32_t rowBytes, bool bottomUp) { return bottomUp ? rowBytes != 0 : rowBytes > 0; }

// The check of one request; null when it passes, else the reason.
const char* outputRefusal(const FrameRequest& request, ZelPixelFormat expected, bool bottomUp) {
    if (request.format != static_cast<std::int32_t>(expected)) return "wrong_output";
    if (request.width <= 0 || request.height <= 0) return "invalid_output_size";
    // Widened to 64 bits so that the products below cannot overflow before they are compared with
    // INT32_MAX.
    const std::int64_t width = request.width;
    const bool oddWidth = (request.width & 1) != 0;
    const bool oddHeight = (request.height & 1) != 0;
    switch (expected) {
        case ZelPixelFormat::YUV420P: {
            if (oddWidth || oddHeight) return "odd_yuv420p_size";
            for (int i = 0; i < 3; ++i)
                if (request.planes[i] == nullptr || request.rowBytes[i] <= 0) return "missing_output_buffer";
            // Each chroma plane has half the luma width: a width of 1920 needs row bytes of at
            // least 1920, 960 and 960.
            if (request.rowBytes[0] < width || request.rowBytes[1] < width / 2 || request.rowBytes[2] < width / 2)
                return "output_stride_too_small";
            return nullptr;
        }
        case ZelPixelFormat::YUV420P10U: {
            if (oddWidth || oddHeight) return "odd_yuv420p_size";
            for (int i = 0; i < 2; ++i)
                if (request.planes[i] == nullptr || request.rowBytes[i] <= 0) return "missing_output_buffer";
            if (2 * width > INT32_MAX) return "output_row_bytes_overflow";
            // Samples take two bytes, and the second plane holds both chroma components at half
            // width, so both planes need the same row size: 3840 bytes for a width of 1920.
            if (request.rowBytes[0] < 2 * width || request.rowBytes[1] < 2 * width) return "output_stride_too_small";
            return nullptr;
        }
        case ZelPixelFormat::BGRA_32:
        case ZelPixelFormat::ARGB_32:
        case ZelPixelFormat::VUYA:
        case ZelPixelFormat::V210_422P10U:
        case ZelPixelFormat::UYVY422: {
            std::int64_t need = 4 * width;
            if (expected == ZelPixelFormat::V210_422P10U) {
                if (oddWidth) return "odd_yuv422_size";
                // Six pixels fill 16 bytes, and a partial group takes a whole one: width 1280
                // gives 1285 / 6 = 214 groups, so 3424 bytes.
                need = (width + 5) / 6 * 16;
            } else if (expected == ZelPixelFormat::UYVY422) {
                if (oddWidth) return "odd_yuv422_size";
                need = 2 * width;
            }
            if (request.planes[0] == nullptr || !rowBytesUsable(request.rowBytes[0], bottomUp))
                return "missing_output_buffer";
            if (need > INT32_MAX) return "output_row_bytes_overflow";
            // The size test uses the magnitude, so a bottom-up row of -7680 bytes fits a BGRA_32
            // width of 1920. Widening first keeps the absolute value defined even for INT32_MIN.
            if (std::llabs(static_cast<long long>(request.rowBytes[0])) < need) return "output_stride_too_small";
            return nullptr;
        }
        default: return "unsupported_output";
    }
}

// Maps every other range value to 0, which the callers read as "not known, ask the next source".
std::int32_t limitedOrFull(int range) { return range == AVCOL_RANGE_MPEG || range == AVCOL_RANGE_JPEG ? range : 0; }

}  // namespace

bool validateHardwareConvertOutput(const FrameRequest* request, ZelPixelFormat expected, GpuConvertOutputCheck* check,
                                   const char* prefix, std::int32_t bottomUp) {
    // With either pointer null the result is false and no reason is stored. A passing request
    // leaves check untouched, so an earlier reason stays in it.
    if (request == nullptr || check == nullptr) return false;
    const char* reason = outputRefusal(*request, expected, bottomUp == 1);
    if (reason == nullptr) return true;
    check->reason = hardwareConvertReasonText(prefix, reason);
    return false;
}

std::int32_t resolveFrameColorRange(const ConversionSource& source, const AVFrame* frame) {
    if (frame != nullptr && limitedOrFull(frame->color_range) != 0) return frame->color_range;
    if (source.codecContext != nullptr && limitedOrFull(source.codecContext->color_range) != 0)
        return source.codecContext->color_range;
    return limitedOrFull(source.stream.colorRange);
}

std::int32_t resolveOutputColorRange(const ConversionSource& source, const AVFrame* frame,
                                     const FrameRequest* request) {
    // The override is looked at first and settles the result alone; any value other than 1 or 2 is
    // ignored.
    if (request != nullptr && (request->colourRangeOverride == 1 || request->colourRangeOverride == 2))
        return request->colourRangeOverride;
    return resolveFrameColorRange(source, frame);
}

std::int32_t resolveFrameColorSpace(const ConversionSource& source, const AVFrame* frame) {
    if (frame != nullptr) {
        if (frame->colorspace != AVCOL_SPC_UNSPECIFIED) return frame->colorspace;
        // The exception needs a frame: without one, a ProRes stream takes the decoder's or the
        // stream's value like any other.
        if (source.stream.codecId == AV_CODEC_ID_PRORES) return AVCOL_SPC_UNSPECIFIED;
    }
    if (source.codecContext != nullptr && source.codecContext->colorspace != AVCOL_SPC_UNSPECIFIED)
        return source.codecContext->colorspace;
    return source.stream.colorSpace;
}
