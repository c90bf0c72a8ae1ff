#include "engine/state/TimelineSegments.h"

#include <algorithm>

#include "engine/file/FfmpegHelpers.h"

namespace {

const StreamTimeline* findStream(const TimelineSegments& timeline, std::int32_t streamIndex) {
    for (const StreamTimeline& stream : timeline.streams())
        if (stream.streamIndex == streamIndex) return &stream;
    return nullptr;
}

// The stream whose keyframes position the demuxer for a seek on another stream or on stream -1:
// the first one with keyframes (video streams come first).
const StreamTimeline* positioningStream(const TimelineSegments& timeline) {
    for (const StreamTimeline& stream : timeline.streams())
        if (!stream.keyframes.empty()) return &stream;
    return nullptr;
}

std::size_t segmentIndexAt(const StreamTimeline& stream, std::int64_t position) {
    const auto after = std::upper_bound(stream.segmentPositions.begin(), stream.segmentPositions.end(), position);
    return after == stream.segmentPositions.begin() ? 0
                                                    : static_cast<std::size_t>(after - stream.segmentPositions.begin()) - 1;
}

std::int64_t segmentOffsetAt(const StreamTimeline& stream, std::int64_t position) {
    if (position < 0 || stream.segmentPositions.empty()) return 0;
    return stream.segmentOffsets[segmentIndexAt(stream, position)];
}

}  // namespace

const std::vector<StreamTimeline>& TimelineSegments::streams() const {
    // Never destroyed: decoding threads may still ask while the process exits.
    static const std::vector<StreamTimeline>* const none = new std::vector<StreamTimeline>();
    return file != nullptr ? file->streams : *none;
}

std::int64_t joinedStreamLengthMicros(const TimelineSegments& timeline, std::int32_t streamIndex) {
    const StreamTimeline* stream = timeline.joined() ? findStream(timeline, streamIndex) : nullptr;
    if (stream == nullptr || stream->start == AV_NOPTS_VALUE || stream->end == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    return ticksToMicros(stream->end - stream->start, stream->timeBase);
}

std::int64_t soundRunOnMicros(const TimelineSegments& timeline, std::int32_t streamId) {
    if (timeline.file == nullptr) return 0;
    for (const SoundRunOn& stream : timeline.file->soundRunOn)
        if (stream.streamId == streamId) return ticksToMicros(stream.ticks, stream.timeBase);
    return 0;
}

std::int32_t recordingOfPacket(const TimelineSegments& timeline, const AVPacket* packet) {
    const StreamTimeline* stream = timeline.joined() ? findStream(timeline, packet->stream_index) : nullptr;
    if (stream == nullptr || packet->pos < 0 || stream->segmentPositions.empty()) return -1;
    return static_cast<std::int32_t>(segmentIndexAt(*stream, packet->pos));
}

void shiftPacketOntoTimeline(const TimelineSegments& timeline, AVPacket* packet, std::int64_t position) {
    const StreamTimeline* stream = findStream(timeline, packet->stream_index);
    if (stream == nullptr) return;
    const std::int64_t offset = segmentOffsetAt(*stream, packet->pos >= 0 ? packet->pos : position);
    if (offset == 0) return;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += offset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts += offset;
}

int seekOnTimeline(const TimelineSegments& timeline, AVFormatContext* demuxer, std::int64_t timestamp,
                   std::int32_t streamIndex, bool byPresentation) {
    const StreamTimeline* stream = streamIndex >= 0 ? findStream(timeline, streamIndex) : nullptr;
    if (stream == nullptr || stream->keyframes.empty()) {
        const StreamTimeline* positioning = positioningStream(timeline);
        if (positioning == nullptr) return av_seek_frame(demuxer, -1, 0, AVSEEK_FLAG_BYTE);
        AVRational from = AV_TIME_BASE_Q;
        if (streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer->nb_streams)
            from = demuxer->streams[streamIndex]->time_base;
        if (timestamp != INT64_MAX && timestamp != INT64_MIN)
            timestamp = av_rescale_q_rnd(timestamp, from, positioning->timeBase,
                                         static_cast<AVRounding>(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
        stream = positioning;
    }
    // The keyframes are in time order on the timeline, by decode and by presentation time alike.
    const auto after =
        std::upper_bound(stream->keyframes.begin(), stream->keyframes.end(), timestamp,
                         [byPresentation](std::int64_t t, const TimelineKeyframe& k) {
                             return t < (byPresentation ? k.presented : k.time);
                         });
    const std::int64_t position = after == stream->keyframes.begin() ? 0 : (after - 1)->position;
    return av_seek_frame(demuxer, -1, position, AVSEEK_FLAG_BYTE);
}
