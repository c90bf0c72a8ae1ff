/*
 * Copies a video stream's codec, shape and colour parameters into a plain value that stays usable
 * after the parameters are freed.
 */
#include "engine/state/VideoStreamFacts.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

VideoStreamFacts videoStreamFactsOf(const AVCodecParameters* parameters) {
    VideoStreamFacts facts;
    if (parameters == nullptr) return facts;
    facts.codecId = parameters->codec_id;
    facts.profile = parameters->profile;
    // FFmpeg keeps format as an int whose meaning depends on the media type, so the cast holds
    // only for video parameters.
    facts.pixelFormat = static_cast<AVPixelFormat>(parameters->format);
    facts.width = parameters->width;
    facts.height = parameters->height;
    facts.colorRange = parameters->color_range;
    facts.colorSpace = parameters->color_space;
    facts.colorPrimaries = parameters->color_primaries;
    facts.colorTransfer = parameters->color_trc;
    facts.chromaLocation = parameters->chroma_location;
    return facts;
}
