#pragma once
// Every read and seek of a demuxer slot (the decoding object's demuxers, and probes that read
// through a slot) goes through these primitives, which keep the slot's read state, start flag and
// seek count. A seek here moves the demuxer alone: a decoder that reads from it is moved by its own
// move call, which seeks through here. A scan or probe on a demuxer of its own without a slot (the
// timeline and sound scans, the reference path) reads and seeks it directly; a seek of such a
// demuxer on a joined file's timeline goes through seekOnTimeline.
#include <cstdint>

#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// Seeks backwards to the keyframe at or before the timestamp (stream time base; AV_TIME_BASE
// units for stream -1).
NrResult seekTimestamp(nr_file* file, DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);
NrResult seekStreamToStart(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex);
// Seeks to the file's first byte, where the demuxer allows seeking by bytes (the first packet of a
// stream that a time cannot land on: an MPEG stream's first packet whose decode time FFmpeg left
// unknown). Code 1 when it does not.
NrResult seekFirstByte(nr_file* file, DemuxerSlot& demuxer);
// A time before every packet of an MPEG stream whose first frame is presented at `startTime`: a
// seek to that time itself lands on the first packet whose decode time reaches it, past the
// keyframe. 0, or one period of the 33-bit clock earlier when FFmpeg unwrapped the times below zero.
std::int64_t mpegTimeBeforeFirstPacket(std::int64_t startTime);
// The next packet of the stream: code 0 with a packet, 2 at the end of the file, 1 on a read error.
NrResult readNextPacket(DemuxerSlot& demuxer, AVPacket** packet, std::int32_t streamIndex);

// Positions the demuxer at the last keyframe whose decode time on the timeline (its presentation
// time when byPresentation) is at or before the timestamp (stream time base; AV_TIME_BASE units
// for stream -1), as a backward seek of the MPEG demuxers does: av_seek_frame's result code.
int seekOnTimeline(const TimelineSegments& timeline, AVFormatContext* demuxer, std::int64_t timestamp,
                   std::int32_t streamIndex, bool byPresentation = false);
