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
// place whose time FFmpeg knows, when it knows none. Where the reads have not met the keyframes up
// to the time (a file read while it is written has had no pass over its packets), the seek first
// reads on, packets only, from the keyframe it knows until one past the time; from the edit unit near
// the file's end that its partitions' index segments number (MxfPartitions.h), when that lies later,
// so that the file's last pictures are reached without counting every picture before them. After a byte seek
// FFmpeg's own count starts again wherever it lands: the numbering goes on from the keyframe's.
//
// FFmpeg's MXF muxer writes an index without temporal offsets for H.264: a complete file then gives
// every video packet presentation time = decode time = its place in stored order, although the
// codec reorders. Such an index places every edit unit and keyframe rightly, but says nothing of
// when a picture is presented. It is told by the first video packets of a stream whose codec
// reorders: all carry presentation time = decode time, counting up one a packet. Its video packets
// keep the index's stored-order count, moved back by the reordering delay and without a
// presentation time (the decoder's order places them, as without an index); its seeks go through
// the index, to a keyframe early enough for the reordering.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/file/MxfPartitions.h"
#include "engine/state/NrFile.h"

// For an MXF demuxer whose kind is not known yet: reads its first video packets to learn it (the
// slot is positioned anew by the seek that follows). Does nothing for other demuxers, or for a file
// without video. True when the slot's demuxer is an MXF one without an index; an index in stored
// order is noted in the slot (mxfIndexInStoredOrder).
bool learnMxfWithoutIndex(DemuxerSlot& demuxer);

// Whether the demuxer's video times are stored order, with or without an index: learned as above.
bool learnMxfVideoInStoredOrder(DemuxerSlot& demuxer);

// Seeks such a demuxer backwards for `timestamp` (stream time base of streamIndex). Without an
// index: for its video stream, to the latest keyframe from which decoding reaches every picture
// presented at or after the timestamp, the keyframes up to it learned first by reading packets on
// where the reads have not met them; otherwise to its start. With an index in stored order: its
// video stream through the index to a keyframe stored at least the reordering delay before the
// timestamp (any picture presented from the timestamp on is then decoded from it), any other
// stream by FFmpeg's own seek. av_seek_frame's result code.
int seekMxfWithoutIndex(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);

// The time of the keyframe that seekMxfWithoutIndex starts the stream at for `timestamp`, as far as
// the reads know the keyframes now; AV_NOPTS_VALUE when that is the stream's start. With an index
// in stored order: the latest keyframe read that the seek may land on (it lands there or on a
// later one); AV_NOPTS_VALUE when none was read.
std::int64_t mxfKeyframeToStartFrom(const DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);

// The demuxer was moved to the file's first byte by a seek of another kind: its video count starts
// again there.
void noteMxfMovedToFirstByte(DemuxerSlot& demuxer);

// Puts a packet of such a demuxer on the index's times (a video packet numbered in stored order and
// moved back by the reordering delay) and remembers a keyframe; with an index in stored order, a
// video packet keeps the index's count, moved back, without a presentation time. False when a seek
// to a remembered keyframe landed elsewhere: the demuxer is then put back at its start and the
// packet is to be dropped.
bool placeMxfPacketOnIndexTimes(DemuxerSlot& demuxer, AVPacket* packet);

// The edit unit near the file's end that the index segments of the file's last partitions number,
// for a demuxer without an index: looked for once per demuxer, through its own input (a byte seek
// must follow); unknown when the file holds none, or after a read from it found another picture there.
MxfEditUnitPlace mxfIndexedPlaceNearEnd(DemuxerSlot& demuxer);

// Moves the demuxer by byte to the place's first element: its video count goes on from the place's
// number, and the first video packet read must be the place's keyframe (else the demuxer is put
// back at its start, as for a remembered keyframe). av_seek_frame's result code.
int moveMxfToPlace(DemuxerSlot& demuxer, const MxfEditUnitPlace& place);
