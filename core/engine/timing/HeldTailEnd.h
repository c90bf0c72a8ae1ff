#pragma once
// The end of a stream's pictures as the file holds them, read from its last packets, for a length
// the container states without checking it against the packets: FLV's metadata (a writer's
// estimate at its start, or nothing), AVI's header count (never patched when written to a pipe),
// ASF's play duration (which counts the start offset in), an MP4 index whose last samples lie
// past the file's end (a recorder that crashed inside or after a fragment's header).
#include <cstdint>

#include "engine/state/NrFile.h"

// The end (stream time base) of the last picture the packets from `from` on hold: the latest
// presentation time plus the packet's duration, or plus one frame period (`oneFrame` ticks) when it
// carries none. Empty packets (AVI's placeholders for dropped frames) and those past the file's end
// hold no picture; one the file's end cuts short holds a damaged one, unless its NAL units are
// prefixed by their length (the decoder refuses such a packet). Read on the demuxer, the picture
// stream alone, which is put back at the stream's start; AV_NOPTS_VALUE when the seek fails or no
// packet holds a picture.
std::int64_t heldPicturesEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t from,
                             std::int64_t oneFrame);

// Whether the held end is measured now: once the file is at rest (while it may still be written its
// last packets may be cut short or not yet written, and the length the container states stands),
// or at once when the container states no length at all: an AVI written to a pipe, whose writer
// never goes back to its counts and leaves placeholders there (FFmpeg's lengths from them are
// hours for seconds), and a container whose length FFmpeg guesses from the bit rate.
bool heldEndMeasuredNow(const nr_file& file, const AVFormatContext* demuxer);

// The time (stream time base) of the last index entry whose bytes the file holds, when some entry
// lies past the file's end; AV_NOPTS_VALUE when the file holds every entry or the index is empty.
std::int64_t lastHeldIndexTime(AVStream* stream, std::int64_t fileSize);
