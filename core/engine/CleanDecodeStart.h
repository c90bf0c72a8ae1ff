#pragma once
// Where decoding may start after a reposition. A demuxer seek can land on a packet that is not a
// keyframe (MPEG-TS seeks by time stamp to any packet); some decoders then output pictures built
// on references they never received, with the right time stamps. Such output must not count.
extern "C" {
#include <libavutil/frame.h>
}

// True when the decoder output is a point from which decoding is clean: a keyframe (an intra
// picture, an IDR, a CRA or a recovery point) that the decoder did not mark as corrupt. Output
// that follows it is clean; the leading pictures of an open group, which lean on pictures
// before the keyframe, come out before it and are not.
bool isCleanDecodeStart(const AVFrame* frame);
