#pragma once
// Sequential decoding across the join of two recordings in one file. The first packet of a
// recording that follows another is held back while the decoder gives out the previous
// recording's last pictures (it is drained); then the decoder starts afresh on the held packet,
// as at the start of a file. Without this a decoder carries its reference pictures across the
// join: an open group of pictures at the start of the next recording is then decoded from the
// wrong pictures, and the previous recording's last picture comes out after the next one's first.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>

struct TimelineSegments;

struct RecordingBoundary {
    std::int32_t recording = -1;  // recording of the last packet sent; -1 after open, seek or flush
    AVPacket* held = nullptr;     // the next recording's first packet, sent once the decoder is drained
};

// After a packet was read: true when it starts another recording than the one being decoded; the
// packet then moves into the boundary (the caller drains the decoder).
bool holdAtRecordingStart(RecordingBoundary& boundary, const TimelineSegments* timeline, AVPacket* packet);
// The held packet, once the decoder is drained; null when none is held. The caller sends it and
// frees it.
AVPacket* takeHeldRecordingStart(RecordingBoundary& boundary);
// Forgets the recording and any held packet (a seek, a flush, a close).
void resetRecordingBoundary(RecordingBoundary& boundary);
