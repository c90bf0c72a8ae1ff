#include "engine/timing/EditListPresentedEnd.h"

#include <limits>

#include "engine/demux/DemuxPrimitives.h"

std::int64_t editListPresentedEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream) {
    if (!file->container.editListOffset) return AV_NOPTS_VALUE;
    const std::int32_t streamIndex = stream->index;
    if (!seekTimestamp(file, demuxer, std::numeric_limits<std::int64_t>::max(), streamIndex).ok())
        return AV_NOPTS_VALUE;
    AVPacket* packet = av_packet_alloc();
    std::int64_t end = AV_NOPTS_VALUE;
    NrResult read(nrOutOfMemory);
    if (packet != nullptr) {
        while ((read = readNextPacket(demuxer, &packet, streamIndex)).ok()) {
            // Packets the edit list leaves out are decoded but never shown.
            const bool kept = !(packet->flags & AV_PKT_FLAG_DISCARD);
            std::int64_t packetEnd = 0;
            if (kept && packet->pts != AV_NOPTS_VALUE && packet->duration > 0 &&
                !__builtin_add_overflow(packet->pts, packet->duration, &packetEnd) &&
                (end == AV_NOPTS_VALUE || packetEnd > end))
                end = packetEnd;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    seekStreamToStart(file, demuxer, streamIndex);
    return read.code == nrEof ? end : AV_NOPTS_VALUE;
}
