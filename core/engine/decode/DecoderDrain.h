#pragma once
// The last step before a decoder is closed.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include "foundation/NrResult.h"

// Sends the end of stream and drops everything the decoder still delivers.
NrResult drainDecoderBeforeClose(AVCodecContext* context);
