#pragma once
// The decode loop's log lines: how the first decoded frame of a file came out (backend, surfaces,
// pixel formats) and reads past the end of the video stream.
#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
}

struct nr_file;

// Once per file: the first frame that came out of the decoder, at timestamp ts.
void logFirstDecodedFrameOnce(nr_file* file, const AVFrame* frame, std::int64_t ts);
// A read past the end of the video stream: the first ten are logged, then every thousandth with
// the count so far.
void logReadPastEnd();
