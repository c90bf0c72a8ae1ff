#include "engine/timing/PacketTimeSpan.h"

#include <limits>

#include "Adobe/cvHost.h"
#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/timing/StreamTailPass.h"

namespace {

std::int64_t packetTime(const AVPacket& packet) { return packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts; }

std::int64_t packetEnd(const AVPacket& packet, std::int64_t t) {
    if (packet.duration >= 1 && t <= std::numeric_limits<std::int64_t>::max() - packet.duration)
        return t + packet.duration;
    return t;
}

NrResult widenTimeRangeFromNextPacket(DemuxerSlot& demuxer, std::int32_t streamIndex, std::int64_t* first,
                                      std::int64_t* end, bool* keyframe = nullptr) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        av_log(nullptr, AV_LOG_ERROR, "Could not allocate AVPacket.\n");
        return NrResult(nrOutOfMemory);
    }
    NrResult result = readNextPacket(demuxer, &packet, streamIndex);
    if (result.ok() && keyframe != nullptr) *keyframe = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (result.ok()) {
        const std::int64_t t = packetTime(*packet);
        if (t != AV_NOPTS_VALUE) {
            if (*first == AV_NOPTS_VALUE || *first > t) *first = t;
            const std::int64_t e = packetEnd(*packet, t);
            if (*end == AV_NOPTS_VALUE || e > *end) *end = e;
        }
    }
    av_packet_free(&packet);
    return result;
}

// The end of a Matroska stream's packets as the file's tail pass read them from its last clusters
// (StreamTailPass.h): the clip's demuxer, without Cues, would read every cluster to reach them.
// False when the pass did not read to the file's end. The first time is then read from the
// stream's first keyframe interval alone (the picture presented first lies within it).
bool matroskaTailEnd(nr_file* file, const AVStream* stream, std::int64_t* end, bool* endIsFrameStart) {
    const StreamTail* tail = streamTailOf(file, stream);
    if (tail == nullptr || !tail->readToEnd || tail->span.pastClock) return false;
    const TailSpan& span = tail->span;
    const bool lastWithoutDuration = span.latestStartWithoutDuration != AV_NOPTS_VALUE &&
                                     (span.latestEnd == AV_NOPTS_VALUE || span.latestStartWithoutDuration > span.latestEnd);
    const std::int64_t latest = lastWithoutDuration ? span.latestStartWithoutDuration : span.latestEnd;
    if (latest == AV_NOPTS_VALUE) return false;
    *end = latest;
    if (endIsFrameStart != nullptr) *endIsFrameStart = lastWithoutDuration;
    return true;
}

}  // namespace

NrResult findStreamTimeInfoFromPackets(nr_file* file, DemuxerSlot& demuxer, std::int32_t streamIndex,
                                       std::int64_t* first, std::int64_t* end, bool* endIsFrameStart) {
    const AVInputFormat* format = demuxer.ctx->iformat;
    if (format != nullptr && (format->flags & AVFMT_NOTIMESTAMPS)) {
        return nrResultMessage(
            nrError,
            fmt::format("Unsupported {} with no time information in file {}",
                        format->long_name ? format->long_name : format->name, stripExtendedPathPrefix(file->path)),
            "Raw streams without time stamps are not supported yet. If you'd like us to add support for them, please "
            "let us know at " ZELKOR_CONTACT_ADDRESS);
    }
    const bool matroskaTail = file->container.matroskaLengthRules && streamIndex >= 0 &&
                              static_cast<unsigned>(streamIndex) < demuxer.ctx->nb_streams &&
                              matroskaTailEnd(file, demuxer.ctx->streams[streamIndex], end, endIsFrameStart);
    TailScan scan;
    scan.streamIndex = streamIndex;
    // An MPEG demuxer's seek to the end lands on the last packet, not on the last keyframe: the
    // reordered picture a video stream presents last may lie several packets before it.
    if (file->container.mpegClock && streamIndex >= 0 && static_cast<unsigned>(streamIndex) < demuxer.ctx->nb_streams &&
        demuxer.ctx->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        scan.from = secondBeforeStatedEnd(demuxer.ctx->streams[streamIndex]);
    const TailScanEnd tail = matroskaTail ? TailScanEnd{true, nrEof} : scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        const std::int64_t t = packetTime(packet);
        if (t != AV_NOPTS_VALUE) {
            const std::int64_t e = packetEnd(packet, t);
            if (*end == AV_NOPTS_VALUE || e > *end) {
                *end = e;
                if (endIsFrameStart != nullptr) *endIsFrameStart = e == t;
            }
        }
        return TailStep::next;
    });
    // An MXF demuxer without an index times its packets by counting them in stored order: their
    // times only grow, and the first keyframe interval holds the first.
    const bool countedTimes = demuxer.mxfWithoutIndex && tail.reachedEnd() && *end != AV_NOPTS_VALUE;
    const bool headOnly = matroskaTail || countedTimes;
    // Without the end from the tail, every packet is read from the start.
    const bool fullScan = !tail.reachedEnd() || *end == AV_NOPTS_VALUE || *first == AV_NOPTS_VALUE;
    NrResult toStart = seekStreamToStart(file, demuxer, streamIndex);
    if (!toStart.ok()) return toStart;
    bool keyframe = false;
    NrResult widened = widenTimeRangeFromNextPacket(demuxer, streamIndex, first, end);
    if (headOnly) {
        while (widened.ok() && (!keyframe || *first == AV_NOPTS_VALUE))
            widened = widenTimeRangeFromNextPacket(demuxer, streamIndex, first, end, &keyframe);
    }
    while (!headOnly && fullScan && widened.ok())
        widened = widenTimeRangeFromNextPacket(demuxer, streamIndex, first, end);
    seekStreamToStart(file, demuxer, streamIndex);
    if (widened.code == nrEof) return NrResult();
    return widened;
}
