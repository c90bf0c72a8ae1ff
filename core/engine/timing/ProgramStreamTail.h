#pragma once
// The end of a program stream's video read from its last packets.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// In an MPEG program stream at a low bit rate several small frames share one PES packet and only the
// first of them gets a time stamp; when one of the last frames went without one (the last packets,
// or a reference frame presented after the B-frames that follow it), the container's duration ends
// at the last timed frame. The presented end is then the last packet's decode end (each untimed
// packet after the last timed one is one more frame) plus the reordering delay at the start. When
// every packet of the tail is timed, the presented end is the latest picture's time plus its
// duration: the container's estimate can end before it (a film picture shown for three fields).
// Returns that end (stream time base), or AV_NOPTS_VALUE when the tail cannot be read; for program
// streams. Read from the file's head and tail passes (StreamHeadPass.h, StreamTailPass.h).
std::int64_t programStreamTailEnd(nr_file* file, const AVStream* stream);

// Where the frames of a program stream end when each is read right after its predecessor (its
// times loose: DecodedFrameTime.h): the last packet's decode end, each untimed packet after the last
// timed one one frame more, plus the reordering delay at the start. Unlike the latest presentation
// time, it leaves out the pictures a cut took before the last one. AV_NOPTS_VALUE when the tail
// cannot be read.
std::int64_t programStreamDecodeOrderEnd(nr_file* file, const AVStream* stream);

// The end of the latest picture the stream's last packets present: the latest presentation time
// plus its duration, or the decode-order end (programStreamDecodeOrderEnd) where untimed packets
// make it later. Pictures the file's end cuts short before their first slice are not among them:
// the demuxer drops their PES, or hands out a packet that gives no picture. AV_NOPTS_VALUE when the
// tail cannot be read.
std::int64_t programStreamHeldEnd(nr_file* file, const AVStream* stream);
