/*
 * Scans a stream's tail and keeps the largest end among the packets the edit list shows. Packets
 * come in decode order, so the last one read need not end last. An incomplete scan gives no
 * result.
 */
#include "engine/timing/EditListPresentedEnd.h"

#include <algorithm>

#include "engine/demux/StreamTailScan.h"

std::int64_t editListPresentedEnd(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, std::int64_t oneFrame) {
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.putBack = TailPutBack::streamStart;
    std::int64_t end = AV_NOPTS_VALUE;
    const TailScanEnd tail = scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        // Packets the edit list leaves out are decoded but never shown.
        const bool kept = !(packet.flags & AV_PKT_FLAG_DISCARD);
        std::int64_t packetEnd = 0;
        // With pts 100, duration 1 and oneFrame 40 the end is 140; a sum that overflows is
        // skipped.
        if (kept && packet.pts != AV_NOPTS_VALUE && packet.duration > 0 &&
            !__builtin_add_overflow(packet.pts, std::max(packet.duration, oneFrame), &packetEnd) &&
            (end == AV_NOPTS_VALUE || packetEnd > end))
            end = packetEnd;
        return TailStep::next;
    });
    return tail.reachedEnd() ? end : AV_NOPTS_VALUE;
}
