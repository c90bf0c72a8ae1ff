#pragma once
// The frame rate an MPEG-1 or MPEG-2 video stream's sequence header states. Film coded with
// repeat-field flags (soft telecine) has pictures of three fields and two in turn, so an average
// taken over a few of them lands between the film's rate and the stated one; the stated rate holds
// every picture on its grid.
extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/rational.h>
}

// The rate from the sequence header in the stream's extradata (with a sequence extension's rate
// factor); {0, 1} when there is none or it states a reserved code.
AVRational mpegVideoSequenceRate(const AVCodecParameters* parameters);
