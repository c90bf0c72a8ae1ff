#include "engine/timing/PacketTailEnd.h"

#include <limits>

#include "engine/timing/StreamTailPass.h"

std::int64_t lastPacketEnd(nr_file* file, const AVStream* stream) {
    if (stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const StreamTail* tail = streamTailOf(file, stream);
    if (tail == nullptr) return AV_NOPTS_VALUE;
    // A video packet without a presentation time right after a timed one is presented right after
    // it (the second field of a pair whose PES carries no time when the pictures are reordered).
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    std::int64_t end = AV_NOPTS_VALUE, followedEnd = AV_NOPTS_VALUE;
    for (const TailPacket& packet : tail->packets) {
        const std::int64_t duration = packet.duration > 0 ? packet.duration : 0;
        std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (video && packet.pts == AV_NOPTS_VALUE && followedEnd != AV_NOPTS_VALUE) time = followedEnd;
        followedEnd = AV_NOPTS_VALUE;
        if (time != AV_NOPTS_VALUE && time <= std::numeric_limits<std::int64_t>::max() / 2) {
            const std::int64_t packetEnd = time + duration;
            if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
            followedEnd = packetEnd;
        }
    }
    return end;
}
