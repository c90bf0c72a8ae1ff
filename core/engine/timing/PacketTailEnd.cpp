#include "engine/timing/PacketTailEnd.h"

#include <limits>

#include "engine/demux/StreamTailScan.h"

std::int64_t lastPacketEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr || stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    TailScan scan;
    scan.streamIndex = stream->index;
    // A program stream's packs split audio frames across PES packets: read from a seek into the
    // last PES, the split-off tail of a frame comes out first with the PES's time, and the whole
    // frame after it with a time one frame later than a read from the start gives it. From a
    // second before the end the parser is in step again by the last PES.
    // Reordered pictures: the one presented last may be decoded several packets before the last,
    // and the seek to the end lands on the last.
    if (file->container.programStream || stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        scan.from = secondBeforeStatedEnd(stream);
    // Back to the first packet; the 33-bit clock may put it before time 0.
    scan.putBack = TailPutBack::firstPacket;
    // A video packet without a presentation time right after a timed one is presented right after
    // it (the second field of a pair whose PES carries no time when the pictures are reordered).
    const bool video = stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    std::int64_t end = AV_NOPTS_VALUE, followedEnd = AV_NOPTS_VALUE;
    scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        const std::int64_t duration = packet.duration > 0 ? packet.duration : 0;
        std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (video && packet.pts == AV_NOPTS_VALUE && followedEnd != AV_NOPTS_VALUE) time = followedEnd;
        followedEnd = AV_NOPTS_VALUE;
        if (time != AV_NOPTS_VALUE && time <= std::numeric_limits<std::int64_t>::max() / 2) {
            const std::int64_t packetEnd = time + duration;
            if (end == AV_NOPTS_VALUE || packetEnd > end) end = packetEnd;
            followedEnd = packetEnd;
        }
        return TailStep::next;
    });
    return end;
}

std::int64_t lastPacketEndOnSecondDemuxer(nr_file* file, const AVStream* stream) {
    DemuxerSlot second;
    if (file->heldFile.openInput(second.ctx, file->path) < 0) return AV_NOPTS_VALUE;
    std::int64_t end = AV_NOPTS_VALUE;
    if (avformat_find_stream_info(second.ctx, nullptr) >= 0 && stream->index >= 0 &&
        static_cast<unsigned>(stream->index) < second.ctx->nb_streams) {
        const AVStream* same = second.ctx->streams[stream->index];
        if (same->id == stream->id && same->codecpar->codec_id == stream->codecpar->codec_id &&
            same->start_time != AV_NOPTS_VALUE)
            end = lastPacketEnd(file, second, same);
    }
    return end;
}
