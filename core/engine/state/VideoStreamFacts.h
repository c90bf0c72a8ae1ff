#pragma once
// What a conversion reads of a picture's stream (codec, profile, shape and colour description),
// copied out of the stream's parameters. A conversion holds these values, never the stream: the
// demuxer that owns a stream may be opened anew (a recording that grew) on another thread, and
// that frees the stream.
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

struct AVCodecParameters;

// The defaults are what stream parameters hold when nothing is known.
struct VideoStreamFacts {
    AVCodecID codecId = AV_CODEC_ID_NONE;
    std::int32_t profile = -99;  // unknown
    AVPixelFormat pixelFormat = AV_PIX_FMT_NONE;
    std::int32_t width = 0;
    std::int32_t height = 0;
    AVColorRange colorRange = AVCOL_RANGE_UNSPECIFIED;
    AVColorSpace colorSpace = AVCOL_SPC_UNSPECIFIED;
    AVColorPrimaries colorPrimaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic colorTransfer = AVCOL_TRC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

// The facts the parameters hold; the defaults for null.
VideoStreamFacts videoStreamFactsOf(const AVCodecParameters* parameters);
