#pragma once
// What the decode loop records as it goes: each video packet read goes into the seeking table
// (with the time a later seek would ask the demuxer for), the end of the stream closes the table
// (unless it is the end of a recording still being written), and each frame returned moves the
// decode position on.
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

struct nr_file;

// A video packet the demuxer gave.
void recordVideoPacketRead(nr_file* file, const AVPacket* packet);
// The demuxer reached the end of the video stream.
void recordVideoStreamEnd(nr_file* file);
// A decoded frame at timestamp ts, lasting duration, is returned to the caller.
void recordFrameReturned(nr_file* file, std::int64_t ts, std::int64_t duration);
