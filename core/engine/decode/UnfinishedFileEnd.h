#pragma once
// A recording still being written: the end the video demuxer reaches is where the writer has got
// to, not where the recording ends. What is decoded from such an end (a picture cut short, a
// picture held across pictures whose packets are not written yet) is kept nowhere: not in the
// frame cache, not as the seeking table's last group. Once the file has grown past that end, the
// decoder starts afresh and reads what the file holds now.
//
// A file that only ends as one still being written does (written to a pipe, so that its segment
// size is never filled in; a copy or download cut short; a recorder that crashed) is finished
// once it has stayed unchanged for the settle time: its end is then decoded to the last picture,
// the decoder drained, as at any end.
#include <chrono>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "engine/file/UnfinishedEndSign.h"
#include "engine/state/TimestampRange.h"

struct nr_file;

// The file's size when the video demuxer indexed it (a container indexed when opened).
std::int64_t videoIndexedFileSize(const nr_file* file);
// A video packet the demuxer gave: the end seen so far.
void noteVideoPacketAtEnd(nr_file* file, const AVPacket* packet);
// The demuxer reached the end of the video stream. True when that end looks unfinished (see
// HeldMediaFile::endLooksUnfinished) and the file has changed within the settle time, or when the
// demuxer indexed the file when it opened and the file has grown past that since; the frames the
// cache holds from it are dropped.
bool noteVideoStreamEnd(nr_file* file);
// Whether the frame a slot holds, or the range it answers for, reaches into an unfinished end.
bool reachesUnfinishedEnd(const nr_file* file, const DecodedFrameSlot& slot);
// Whether a picture presented at `timestamp` may lie beyond what the file completely holds now.
bool beyondUnfinishedEnd(const nr_file* file, std::int64_t timestamp);
// When the file has grown past the end the demuxer reached (unfinished, or looking finished at a
// pause of its writer): drops what was decoded from that end (the decoder's slots, the cached
// frames that reach it, a keyframe group closed there) and flushes the decoder, so that the next
// read positions afresh and reads what the file holds now. True when it did.
bool discardEndAfterGrowth(nr_file* file);
// The video demuxer is opened anew: drops what was decoded from the end it reached, as above
// (cached frames only when that end looked unfinished), and forgets that end.
void forgetEndReached(nr_file* file);
// When the end reached looked unfinished and the file has stayed unchanged since for the settle
// time: it is finished. Drops what was decoded from that end, as above, so that the next read
// decodes it to its last picture. True when it did.
bool finishEndAtRest(nr_file* file);
