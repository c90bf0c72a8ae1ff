/*
 * Converts one colour by running a 1 x 1 frame through FFmpeg's scaler and the engine's VUYA
 * packing. Frames and scaler are created on each call and freed by their owning pointers on every
 * return, so no state is kept between calls.
 */
#include "importer/TextOverlayColour.h"

#include <memory>

#include "engine/convert/VuyaPacking.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct ScalerFree {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// The format and size must be set before av_frame_get_buffer, which sizes the planes from them.
FramePtr onePixelFrame(AVPixelFormat format) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return nullptr;
    frame->format = format;
    frame->width = 1;
    frame->height = 1;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return nullptr;
    return frame;
}

}  // namespace

// FFmpeg 5.1 has no VUYA pixel format: the scaler converts to planar YUV 4:4:4, and the engine's
// own VUYA packing lays the pixel out, as the engine's VUYA output does.
bool vuyaPixelForColour(std::uint32_t colour, std::uint8_t out[4]) {
    FramePtr source = onePixelFrame(AV_PIX_FMT_ARGB);
    FramePtr target = onePixelFrame(AV_PIX_FMT_YUV444P);
    if (!source || !target) return false;
    const std::uint8_t alpha = colour & 0xFF;
    source->data[0][0] = alpha;
    source->data[0][1] = (colour >> 8) & 0xFF;   // red
    source->data[0][2] = (colour >> 16) & 0xFF;  // green
    source->data[0][3] = (colour >> 24) & 0xFF;  // blue
    source->color_range = AVCOL_RANGE_JPEG;
    target->color_range = AVCOL_RANGE_MPEG;
    target->colorspace = AVCOL_SPC_BT709;
    std::unique_ptr<SwsContext, ScalerFree> scaler(
        sws_getContext(1, 1, AV_PIX_FMT_ARGB, 1, 1, AV_PIX_FMT_YUV444P, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return false;
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The flags 1 and 0 mean full-range input and limited-range output; 1 << 16 is 1.0 in 16.16
    // fixed point, leaving contrast and saturation unchanged.
    if (sws_setColorspaceDetails(scaler.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16) < 0) return false;
    if (sws_scale_frame(scaler.get(), target.get(), source.get()) < 0) return false;
    // Packing goes into a local pixel, so out is untouched on failure.
    std::uint8_t pixel[4];
    if (!packVuyaFrame(target.get(), pixel, 4, 1, 1)) return false;
    out[0] = pixel[0];
    out[1] = pixel[1];
    out[2] = pixel[2];
    // The planar YUV frame has no alpha plane, so alpha comes from the colour.
    out[3] = alpha;
    return true;
}
