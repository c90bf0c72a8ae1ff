#pragma once
// Where decoding may start after a reposition. A demuxer seek can land on a packet that is not a
// keyframe (MPEG-TS seeks by time stamp to any packet); some decoders then output pictures built
// on references they never received, with the right time stamps. Such output must not count.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/state/DecodePosition.h"

// True when the decoder output is a point from which decoding is clean, so that it and all
// output after it count. The output must not be marked corrupt by the decoder, and it must be
// either a keyframe (an intra picture, an IDR, a CRA or a recovery point) or presented at or
// after the first keyframe packet sent to the decoder since the reposition (keyframePacketPts,
// unknown when none was sent): a picture presented after a keyframe is decoded after it. The
// second case covers a keyframe whose own picture the container discards (an edit list that
// starts inside a group of pictures). Leading pictures of an open group, which lean on pictures
// before the keyframe, come out before it and are not clean.
bool isCleanDecodeStart(const AVFrame* frame, std::int64_t keyframePacketPts);
// The reference read path has a rule of its own on purpose (CleanDecodePoint.h): it is the second,
// independent reading the accurate path is checked against, so the two must not share the code
// that decides which output counts.

// The clean-start gate after a reposition: a keyframe packet sent to the decoder, and whether a
// decoded frame passes (the first clean decode start opens the gate).
void noteKeyframeSentForCleanStart(DecodePosition& position, std::int64_t pts);
bool passesCleanStartGate(DecodePosition& position, const AVFrame* frame);
