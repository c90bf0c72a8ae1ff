#pragma once
// FFmpeg seeks an MPEG program or transport stream by searching its bytes for decode times: each
// probe of the search jumps to a byte position and reads on to the stream's first packet that
// carries a decode time. After such a jump the first H.264 or HEVC packet carries none (the
// demuxer's reordering record starts empty), so a probe that falls after the next-to-last packet
// of the stream finds no time before the file ends, and the whole seek fails ("Operation not
// permitted"). A seek to a time between the last two packets' decode times meets this: with field
// pictures that is the last frame's first field, a keyframe of its own in an intra stream.
//
// A backward seek may land before the time asked for (decoding reads on to it), so a seek that
// fails is made again a frame period earlier, then two, four and so on, a bounded number of times.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// av_seek_frame backwards to `timestamp` (stream time base of streamIndex; AV_TIME_BASE units for
// stream -1); when it fails, again at earlier times as above. The last result code.
int seekMpegBackward(AVFormatContext* demuxer, std::int64_t timestamp, std::int32_t streamIndex);
