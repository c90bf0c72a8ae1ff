#pragma once
// The time stamps of MPEG-TS and MPEG-PS files read straight from their bytes: the decode time (the
// presentation time when no decode time is given) of the first PES header of one stream at or
// after a byte position, without demuxing or parsing the payload. The times are the raw 33-bit
// clock values. Used to glance at a few places of a file cheaply.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/avutil.h>
}

enum class MpegLayout { transportStream, programStream };

struct MpegStreamSelector {
    MpegLayout layout = MpegLayout::transportStream;
    int id = -1;               // the PID in a transport stream, the PES stream id (0x1xx) in a program stream
    int packetSize = 188;      // transport stream packets: 188, 192 (time code first) or 204
};

// AV_NOPTS_VALUE when no timed PES header of the stream starts within the bytes looked at.
std::int64_t mpegPesTimeAt(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t position);

// A PES header's 33-bit time stamp from its five bytes; AV_NOPTS_VALUE when the marker bits are wrong.
std::int64_t parsePesTimestamp(const std::uint8_t* bytes);
