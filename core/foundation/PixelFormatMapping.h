#pragma once
// Between FFmpeg's pixel formats and the importer's output formats.
extern "C" {
#include <libavutil/pixfmt.h>
}

#include "foundation/PixelFormat.h"

AVPixelFormat zelPixelFormatToAVPixelFormat(ZelPixelFormat format);
// The output format that carries a source format without loss.
ZelPixelFormat naturalOutputPixelFormat(AVPixelFormat format);
