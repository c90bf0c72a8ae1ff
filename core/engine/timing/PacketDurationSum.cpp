#include "engine/timing/PacketDurationSum.h"

#include "engine/demux/DemuxPrimitives.h"

NrResult sumPacketDurations(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex, std::int64_t* ticks) {
    *ticks = AV_NOPTS_VALUE;
    NrResult toStart = seekStreamToStart(file, demuxer, streamIndex);
    if (!toStart.ok()) return toStart;
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return NrResult(nrOutOfMemory);
    std::int64_t sum = 0;
    bool timed = true;
    NrResult read;
    while ((read = readNextPacket(demuxer, &packet, streamIndex)).ok()) {
        if (packet->duration <= 0) timed = false;
        else sum += packet->duration;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    seekStreamToStart(file, demuxer, streamIndex);
    // A read error before the end leaves the length unknown, as does a packet without a duration.
    if (read.code == nrEof && timed) *ticks = sum;
    return NrResult();
}
