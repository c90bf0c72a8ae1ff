#pragma once
// An MXF file whose demuxer found no index table: a file cut before its footer (a copy
// interrupted, a recorder killed, an ingest still being written). FFmpeg's MXF demuxer then labels
// long-GOP pictures only by counting them in stored order: decode times from 0 and no presentation
// time (H.264: no time at all), so that every picture comes out one reordering delay later than the
// same file's index places it; and its seeks guess a byte position from the bit rate (or fail,
// without a stated duration), labelling whatever they land on as the time asked for. Such a
// demuxer is told by its first video packet: with an index, every video packet carries its
// presentation time.
//
// Its video packets are numbered here in stored order and moved back by the reordering delay, so
// that a demuxer opened before the footer was written and one opened after give the same times (the
// index's). It remembers every keyframe packet it reads (its byte position and time), and seeks by
// byte to the latest keyframe from which decoding reaches the time asked for; to the start, the one
// place whose time FFmpeg knows, when it knows none. After a byte seek FFmpeg's own count starts
// again wherever it lands: the numbering goes on from the keyframe's.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// For an MXF demuxer whose kind is not known yet: reads up to its first video packet to learn it
// (the slot is positioned anew by the seek that follows). Does nothing for other demuxers, or for a
// file without video. True when the slot's demuxer is an MXF one without an index.
bool learnMxfWithoutIndex(DemuxerSlot& demuxer);

// Seeks such a demuxer backwards for `timestamp` (stream time base of streamIndex): for its video
// stream, to the latest remembered keyframe from which decoding reaches every picture presented at
// or after the timestamp; otherwise to its start. av_seek_frame's result code.
int seekMxfWithoutIndex(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);

// The time of the keyframe that seekMxfWithoutIndex starts the stream at for `timestamp`;
// AV_NOPTS_VALUE when it starts at the stream's start.
std::int64_t mxfKeyframeToStartFrom(const DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);

// The demuxer was moved to the file's first byte by a seek of another kind: its video count starts
// again there.
void noteMxfMovedToFirstByte(DemuxerSlot& demuxer);

// Puts a packet of such a demuxer on the index's times (a video packet numbered in stored order and
// moved back by the reordering delay) and remembers a keyframe. False when a seek to a remembered
// keyframe landed elsewhere: the demuxer is then put back at its start and the packet is to be
// dropped.
bool placeMxfPacketOnIndexTimes(DemuxerSlot& demuxer, AVPacket* packet);
