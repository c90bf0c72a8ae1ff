#pragma once
// An MXF file whose demuxer found no index table: a file cut before its footer (a copy
// interrupted, a recorder killed, an ingest still being written). FFmpeg's MXF demuxer then labels
// long-GOP pictures only by counting them in stored order: decode times from 0 and no presentation
// time, so that every picture comes out one reordering delay later than the same file's index
// places it; and its seeks guess a byte position from the bit rate (or fail, without a stated
// duration), labelling whatever they land on as the time asked for. Such a demuxer is told by its
// first video packet: with an index, every video packet carries its presentation time.
//
// Its video packets are moved back by the reordering delay, so that a demuxer opened before the
// footer was written and one opened after give the same times (the index's), and its seeks go to
// the start, the one place whose time it knows; the decoder reads on from there.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// For an MXF demuxer whose kind is not known yet: reads up to its first video packet to learn it
// (the slot is positioned anew by the seek that follows). Does nothing for other demuxers, or for a
// file without video. True when the slot's demuxer is an MXF one without an index.
bool learnMxfWithoutIndex(DemuxerSlot& demuxer);

// Seeks an MXF demuxer without an index to its start: FFmpeg's code.
int seekMxfWithoutIndexToStart(AVFormatContext* demuxer);

// Moves a video packet of such a demuxer onto the index's times.
void placeMxfPacketOnIndexTimes(const DemuxerSlot& demuxer, AVPacket* packet);
