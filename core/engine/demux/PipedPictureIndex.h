#pragma once
// Pictures stored one after another in one file and read through an image pipe demuxer (raw Motion
// JPEG as IP cameras dump it). FFmpeg's demuxer has no seek of its own: its generic one knows only
// the pictures read so far, by the input block they began in, and refuses any time past them. Each
// picture is a packet that decodes alone and the packets follow one another without a gap, so the
// byte a picture starts at is the sum of the sizes before it: the reads keep that index, and a seek
// goes by byte to the latest picture at or before the time asked for, after reading on, packets
// only, from the last picture known where the reads have not met the time yet. After a byte seek
// FFmpeg counts times from zero again: the packets read are moved onto the times read from the
// file's start.
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/state/NrFile.h"

// Whether the slot's demuxer reads a picture pipe (learned once from its container).
bool readsPipedPictures(DemuxerSlot& demuxer);

// Seeks such a demuxer backwards for `timestamp` (stream time base of streamIndex; the container's
// time base for -1). av_seek_frame's result code.
int seekPipedPictures(DemuxerSlot& demuxer, std::int64_t timestamp, std::int32_t streamIndex);

// The demuxer was moved to the file's first byte by a seek of another kind: its count starts there.
void notePipedPicturesMovedToFirstByte(DemuxerSlot& demuxer);

// Puts a packet read from such a demuxer on the times read from the file's start and notes where
// its picture starts. Does nothing for other demuxers.
void placePipedPicturePacket(DemuxerSlot& demuxer, AVPacket* packet);
