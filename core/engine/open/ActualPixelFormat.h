#pragma once
// The output format that carries a file's frames without loss, read from a decoded frame.
#include "foundation/NrResult.h"
#include "foundation/PixelFormat.h"

struct nr_file;

// The output format that carries the file's frames without loss, read from its first frame (or
// from the frame a still image already holds).
NrResult GetActualPixelFormat(nr_file* file, ZelPixelFormat* pixelFormat);
