#include "engine/timing/PacketTailEnd.h"

#include <limits>

#include "engine/demux/DemuxPrimitives.h"

std::int64_t lastPacketEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr || stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const std::int32_t streamIndex = stream->index;
    if (!seekTimestamp(file, demuxer, std::numeric_limits<std::int64_t>::max(), streamIndex).ok())
        return AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && readNextPacket(demuxer, &packet, streamIndex).ok()) {
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (time != AV_NOPTS_VALUE && time <= std::numeric_limits<std::int64_t>::max() / 2) {
            const std::int64_t packetEnd = time + (packet->duration > 0 ? packet->duration : 0);
            if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    // Back to the first packet; the 33-bit clock may put it before time 0.
    if (!seekTimestamp(file, demuxer, mpegTimeBeforeFirstPacket(stream->start_time), streamIndex).ok())
        seekStreamToStart(file, demuxer, streamIndex);
    return end;
}
