#include "engine/timing/HeldTailEnd.h"

#include <limits>

#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/StreamTailScan.h"

std::int64_t heldPicturesEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t from,
                             std::int64_t oneFrame) {
    if (demuxer.ctx == nullptr) return AV_NOPTS_VALUE;
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.from = from;
    scan.putBack = TailPutBack::streamStart;
    std::int64_t end = AV_NOPTS_VALUE;
    const PacketVisitor visit = [&](const AVPacket& packet) {
        if (packet.size <= 0 || (packet.flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD))) return TailStep::next;
        const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (time == AV_NOPTS_VALUE || time > std::numeric_limits<std::int64_t>::max() / 2) return TailStep::next;
        const std::int64_t packetEnd = time + (packet.duration > 0 ? packet.duration : oneFrame);
        if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
        return TailStep::next;
    };
    const TailScanEnd tail = scanStreamTail(file, demuxer, scan, visit);
    if (!tail.seeked || end == AV_NOPTS_VALUE) {
        // No index to seek by (an FLV without a keyframe table, an AVI without its index): the
        // seek fails or lands past the last packet, and every packet from the start is read.
        if (!seekStreamToStart(file, demuxer, stream->index).ok()) return AV_NOPTS_VALUE;
        visitPacketsToEnd(demuxer, scan, visit);
        seekStreamToStart(file, demuxer, stream->index);
    }
    return end;
}

std::int64_t lastHeldIndexTime(AVStream* stream, std::int64_t fileSize) {
    if (fileSize <= 0) return AV_NOPTS_VALUE;
    const int count = avformat_index_get_entries_count(stream);
    std::int64_t lastHeld = AV_NOPTS_VALUE;
    bool pastEnd = false;
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry == nullptr) continue;
        if (entry->pos + entry->size > fileSize) {
            pastEnd = true;
            continue;
        }
        if (entry->timestamp != AV_NOPTS_VALUE && (lastHeld == AV_NOPTS_VALUE || entry->timestamp > lastHeld))
            lastHeld = entry->timestamp;
    }
    return pastEnd ? lastHeld : AV_NOPTS_VALUE;
}
