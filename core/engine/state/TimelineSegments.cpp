/*
 * Finds which joined segment a packet's byte position falls in, and from that numbers its
 * recording or moves its times. The lookups read the shared file record without changing it. A
 * file that is not joined has an empty stream list, so they end in null, -1, AV_NOPTS_VALUE or an
 * untouched packet.
 */
#include "engine/state/TimelineSegments.h"

#include <algorithm>

#include "engine/file/FfmpegHelpers.h"

namespace {

// Needs ascending positions. With segments starting at 0 and 5000, position 4999 gives 0 and 5000
// gives 1; a position before the first start also gives 0.
std::size_t segmentIndexAt(const StreamTimeline& stream, std::int64_t position) {
    const auto after = std::upper_bound(stream.segmentPositions.begin(), stream.segmentPositions.end(), position);
    return after == stream.segmentPositions.begin() ? 0
                                                    : static_cast<std::size_t>(after - stream.segmentPositions.begin()) - 1;
}

std::int64_t segmentOffsetAt(const StreamTimeline& stream, std::int64_t position) {
    if (position < 0 || stream.segmentPositions.empty()) return 0;
    // The offsets run parallel to the positions, so one index serves both.
    return stream.segmentOffsets[segmentIndexAt(stream, position)];
}

}  // namespace

const StreamTimeline* timelineStream(const TimelineSegments& timeline, std::int32_t streamIndex) {
    for (const StreamTimeline& stream : timeline.streams())
        if (stream.streamIndex == streamIndex) return &stream;
    return nullptr;
}

const StreamTimeline* positioningStream(const TimelineSegments& timeline) {
    for (const StreamTimeline& stream : timeline.streams())
        if (!stream.keyframes.empty()) return &stream;
    return nullptr;
}

const std::vector<StreamTimeline>& TimelineSegments::streams() const {
    // Never destroyed: decoding threads may still ask while the process exits.
    static const std::vector<StreamTimeline>* const none = new std::vector<StreamTimeline>();
    // The reference points into the shared record, so it holds only as long as something keeps
    // that record alive.
    return file != nullptr ? file->streams : *none;
}

std::int64_t joinedStreamLengthMicros(const TimelineSegments& timeline, std::int32_t streamIndex) {
    const StreamTimeline* stream = timeline.joined() ? timelineStream(timeline, streamIndex) : nullptr;
    if (stream == nullptr || stream->start == AV_NOPTS_VALUE || stream->end == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return ticksToMicros(stream->end - stream->start, stream->timeBase);
}

std::int32_t recordingOfPacket(const TimelineSegments& timeline, const AVPacket* packet) {
    const StreamTimeline* stream = timeline.joined() ? timelineStream(timeline, packet->stream_index) : nullptr;
    if (stream == nullptr || packet->pos < 0 || stream->segmentPositions.empty()) return -1;
    return static_cast<std::int32_t>(segmentIndexAt(*stream, packet->pos));
}

// Adds the offset in place, so it must run once per packet; a second call would shift the times
// again.
void shiftPacketOntoTimeline(const TimelineSegments& timeline, AVPacket* packet, std::int64_t position) {
    const StreamTimeline* stream = timelineStream(timeline, packet->stream_index);
    if (stream == nullptr) return;
    const std::int64_t offset = segmentOffsetAt(*stream, packet->pos >= 0 ? packet->pos : position);
    if (offset == 0) return;
    // An unset time stays unset, as adding to AV_NOPTS_VALUE would turn the marker into a false
    // time.
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
}
