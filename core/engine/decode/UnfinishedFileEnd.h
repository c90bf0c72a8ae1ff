#pragma once
// A file still being written: the end the video demuxer reaches is where the writer has got to,
// not where the recording ends, whatever the container. What is decoded from such an end (a
// picture cut short, a picture held across pictures whose packets are not written yet) is never
// answered and kept nowhere: not in the frame cache, not as the seeking table's last group. Once
// the file has grown past that end, the decoder starts afresh and reads what the file holds now;
// once it has stayed unchanged for the settle time, it is finished and its end is decoded to the
// last picture, the decoder drained, as at any end. The end is the video demuxer slot's written-end
// record (engine/state/WrittenEndRecord.h), asked what it may answer.
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/file/WrittenEnd.h"
#include "engine/state/TimestampRange.h"

struct nr_file;

// A video packet the demuxer gave: the end seen so far. A packet read once the demuxer has met the
// file's end is noted as an end (below) before its picture can come out.
void noteVideoPacketAtEnd(nr_file* file, const AVPacket* packet);
// The demuxer reached the end of the video stream. True when it met the file's end (or a packet
// before did) and the file is not at rest, or when the demuxer indexed the file when it opened and
// the file has grown past that since; the frames the cache holds from that end are dropped.
bool noteVideoStreamEnd(nr_file* file);
// Whether the frame a slot holds, or the range it answers for, reaches into an unfinished end.
bool reachesUnfinishedEnd(const nr_file* file, const DecodedFrameSlot& slot);
// Whether a picture presented at `timestamp` may lie beyond what the file completely holds now.
bool beyondUnfinishedEnd(const nr_file* file, std::int64_t timestamp);
// When the file has grown past the end the demuxer reached (unfinished, or looking finished at a
// pause of its writer): drops what was decoded from that end (the decoder's slots, the cached frames
// that reach it, a keyframe group closed there) and flushes the decoder, so that the next read
// positions afresh and reads what the file holds now; true. When that end was unfinished and the
// file has stayed unchanged since for the settle time, it is finished: drops what was decoded from
// it, as above, so that the next read decodes it to its last picture; false.
bool followVideoWrittenEnd(nr_file* file);
// The video demuxer is about to be opened anew: drops what was decoded from the end it reached, as
// above (cached frames only when that end was unfinished). The end goes with the demuxer's slot.
void discardEndOfReplacedDemuxer(nr_file* file);
