#pragma once
// Recordings joined end to end (cat a.ts b.ts): in a container whose time stamps may jump (MPEG-TS,
// MPEG-PS), each recording after the first is a segment whose times are moved to continue where
// the previous recording ended, so that the rest of the engine sees one monotonic clock. Seeks go
// by byte position to the keyframe that holds the time on that clock. Files of one recording
// have no segments and are read as they always were.
#include <cstdint>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

// A keyframe on the joined timeline, with the byte position of its packet.
struct TimelineKeyframe {
    std::int64_t time = AV_NOPTS_VALUE;       // decode time, else presentation time, on the timeline
    std::int64_t presented = AV_NOPTS_VALUE;  // presentation time, else decode time, on the timeline
    std::int64_t position = -1;
};

// The segments of one stream: where each starts in the file and how far its times move.
struct StreamTimeline {
    std::int32_t streamIndex = -1;
    std::int32_t streamId = -1;  // the container's id of the stream (PID, PES stream id)
    AVRational timeBase{1, 1};
    std::vector<std::int64_t> segmentPositions;  // byte position of the stream's first packet in each
    std::vector<std::int64_t> segmentOffsets;    // added to the stream's times in each segment
    std::int64_t start = AV_NOPTS_VALUE;          // first presentation time
    std::int64_t end = AV_NOPTS_VALUE;            // end of the last packet, on the timeline
    std::vector<TimelineKeyframe> keyframes;      // in file order
};

// What examining a file found; worked out once per file and shared by every object that reads it.
struct FileTimeline {
    std::vector<StreamTimeline> streams;  // empty unless the file holds joined recordings
    std::int64_t bytesRead = 0;           // what working this out read from the file
};

struct TimelineSegments {
    std::uint8_t examined = 0;  // the object looked at its file
    std::shared_ptr<const FileTimeline> file;

    bool joined() const { return file != nullptr && !file->streams.empty(); }
    const std::vector<StreamTimeline>& streams() const;
};

// The joined timeline of the stream with this index; null when the file is not joined or the
// stream was not scanned.
const StreamTimeline* timelineStream(const TimelineSegments& timeline, std::int32_t streamIndex);
// The stream whose keyframes position the demuxer for a seek on another stream or on stream -1:
// the first one with keyframes (video streams come first); null when none has any.
const StreamTimeline* positioningStream(const TimelineSegments& timeline);

// The stream's length on the joined timeline in microseconds; AV_NOPTS_VALUE when the file is not
// joined or the stream was not scanned.
std::int64_t joinedStreamLengthMicros(const TimelineSegments& timeline, std::int32_t streamIndex);

// Which recording of a joined file the packet belongs to (0 the first); -1 when the file is not
// joined or the packet's byte position is unknown.
std::int32_t recordingOfPacket(const TimelineSegments& timeline, const AVPacket* packet);

// Moves the packet's times onto the joined timeline, by the segment the byte position lies in
// (the packet's own, or for a packet without one the position of the packet it was split from).
void shiftPacketOntoTimeline(const TimelineSegments& timeline, AVPacket* packet, std::int64_t position);
