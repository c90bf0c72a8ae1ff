/*
 * Interleaves separate 8-bit 4:4:4 planes into four bytes per pixel, after checking the format,
 * the planes and both sides' strides, so that a refused frame leaves the output untouched.
 */
#include "engine/convert/VuyaPacking.h"

#include <cstdlib>

extern "C" {
#include <libavutil/frame.h>
}

bool packVuyaFrame(const AVFrame* source, std::uint8_t* out, std::int32_t stride, std::int32_t width,
                   std::int32_t height) {
    if (source == nullptr || out == nullptr || width <= 0 || height <= 0) return false;
    if (source->format != AV_PIX_FMT_YUV444P && source->format != AV_PIX_FMT_YUVA444P) return false;
    const bool alpha = source->format == AV_PIX_FMT_YUVA444P;
    const int planes = alpha ? 4 : 3;
    // Line sizes are compared by magnitude, so bottom-up sources pass. The height is not compared
    // with the frame's own: the caller must not ask for more rows than the planes hold.
    for (int i = 0; i < planes; ++i)
        if (source->data[i] == nullptr || std::abs(source->linesize[i]) < width) return false;
    if (std::llabs(static_cast<long long>(stride)) < 4LL * width) return false;
    for (std::int32_t row = 0; row < height; ++row) {
        const std::uint8_t* y = source->data[0] + std::int64_t(row) * source->linesize[0];
        const std::uint8_t* u = source->data[1] + std::int64_t(row) * source->linesize[1];
        const std::uint8_t* v = source->data[2] + std::int64_t(row) * source->linesize[2];
        // Stays null without an alpha plane, and the pixel loop then writes 255, fully opaque.
        const std::uint8_t* a = alpha ? source->data[3] + std::int64_t(row) * source->linesize[3] : nullptr;
        std::uint8_t* o = out + std::int64_t(row) * stride;
        for (std::int32_t x = 0; x < width; ++x, o += 4) {
            o[0] = v[x];
            o[1] = u[x];
            o[2] = y[x];
            o[3] = a != nullptr ? a[x] : 255;
        }
    }
    return true;
}
