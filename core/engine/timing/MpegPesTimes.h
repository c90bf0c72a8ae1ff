#pragma once
// The time stamps of MPEG-TS and MPEG-PS files read straight from their bytes: the decode time (the
// presentation time when no decode time is given) of the PES headers of one stream, without
// demuxing or parsing the payload. The times are the raw 33-bit clock values. Used to glance at a
// few places of a file cheaply, or to walk the headers of a short stretch.
#include <cstdint>
#include <functional>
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

// A timed PES header: the byte position of the transport packet (or of the header in a program
// stream) that starts it, and its time.
struct PesTime {
    std::int64_t position = -1;
    std::int64_t time = AV_NOPTS_VALUE;
};

// The first timed PES header of the stream that starts at or after the byte position, within a few
// MiB; time AV_NOPTS_VALUE when none is found there.
PesTime mpegPesTimeAt(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t position);

// Every timed PES header of the stream that starts in [from, to), in file order, until the callback
// answers false. False when the bytes there are not the stream's layout (no sync found).
bool forEachMpegPesTime(AVIOContext* input, const MpegStreamSelector& stream, std::int64_t from, std::int64_t to,
                        const std::function<bool(const PesTime&)>& visit);

// A PES header's 33-bit time stamp from its five bytes; AV_NOPTS_VALUE when the marker bits are wrong.
std::int64_t parsePesTimestamp(const std::uint8_t* bytes);
