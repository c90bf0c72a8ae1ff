#pragma once
// The colour description of decoded ProRes frames.
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

// ProRes frames that leave their colour description unspecified take the stream's; a stream value
// that is unspecified or unknown becomes "unspecified" (2).
void fillProResColour(const AVStream* stream, AVFrame* frame);
