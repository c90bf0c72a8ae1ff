#include "engine/timing/StreamTailPass.h"

#include "engine/demux/StreamTailScan.h"
#include "engine/timing/StreamPasses.h"

namespace {

bool tailRead(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && stream->start_time != AV_NOPTS_VALUE;
}

void readStreamTail(nr_file* file, DemuxerSlot& pass, const AVStream* stream, StreamTail& tail) {
    tail.timeBase = stream->time_base;
    tail.codecId = stream->codecpar->codec_id;
    tail.streamId = stream->id;
    tail.startTime = stream->start_time;
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.privateDemuxer = true;
    // A program stream's packs split audio frames across PES packets: read from a seek into the
    // last PES, the split-off tail of a frame comes out first with the PES's time, and the whole
    // frame after it with a time one frame later than a read from the start gives it. From a
    // second before the end the parser is in step again by the last PES.
    // Reordered pictures: the one presented last may be decoded several packets before the last,
    // and the seek to the end lands on the last.
    if (file->container.programStream || stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
        scan.from = secondBeforeStatedEnd(stream);
    const TailScanEnd end = scanStreamTail(file, pass, scan, [&](const AVPacket& packet) {
        if (packet.stream_index == stream->index) tail.packets.push_back(TailPacket{packet.pts, packet.dts, packet.duration});
        return TailStep::next;
    });
    tail.readToEnd = end.reachedEnd();
}

}  // namespace

void readStreamTails(nr_file* file, DemuxerSlot& pass, std::map<std::int32_t, StreamTail>& tails) {
    for (unsigned i = 0; i < pass.ctx->nb_streams; ++i) {
        const AVStream* stream = pass.ctx->streams[i];
        if (tailRead(stream)) readStreamTail(file, pass, stream, tails[static_cast<std::int32_t>(i)]);
    }
}

const StreamTail* streamTailOf(nr_file* file, const AVStream* stream) {
    const StreamTail* tail = file->facts->tail(
        stream->index, [&](StreamPasses& passes) { readStreamPasses(file, passes, StreamPassWanted::tail); });
    if (tail == nullptr || tail->codecId != stream->codecpar->codec_id || tail->streamId != stream->id ||
        av_cmp_q(tail->timeBase, stream->time_base) != 0)
        return nullptr;
    return tail;
}
