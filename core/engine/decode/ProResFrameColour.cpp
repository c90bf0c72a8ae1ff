/*
 * Fills each unset colour property of a frame from the stream's codec parameters, leaving values
 * the frame already states.
 */
#include "engine/decode/ProResFrameColour.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

void fillProResColour(const AVStream* stream, AVFrame* frame) {
    const AVCodecParameters* p = stream->codecpar;
    // The reserved codes 0 and 3, and values FFmpeg has no name for, become 2; primaries of 9
    // (BT.2020) stay 9.
    auto resolve = [](int value, const char* name) { return (value == 0 || value == 3 || name == nullptr) ? 2 : value; };
    if (frame->color_primaries == 0 || frame->color_primaries == 2)
        frame->color_primaries = static_cast<AVColorPrimaries>(
            resolve(p->color_primaries, av_color_primaries_name(p->color_primaries)));
    if (frame->color_trc == 0 || frame->color_trc == 2)
        frame->color_trc = static_cast<AVColorTransferCharacteristic>(
            resolve(p->color_trc, av_color_transfer_name(p->color_trc)));
    if (frame->colorspace == 0 || frame->colorspace == 2)
        frame->colorspace = static_cast<AVColorSpace>(resolve(p->color_space, av_color_space_name(p->color_space)));
}
