#include "engine/timing/StreamTailPass.h"

#include <algorithm>
#include <limits>

#include "engine/demux/MatroskaTailPriming.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/MpegPictureSlices.h"
#include "engine/timing/StreamPasses.h"
#include "foundation/NrResult.h"

namespace {

constexpr std::int64_t heldReadBytes = 64LL * 1024 * 1024;
constexpr int heldReadPackets = 100000;

bool overLimit(const TailReadLimit& limit) {
    const AVFormatContext* context = limit.context;
    return limit.bytesAtStart >= 0 && context != nullptr && context->pb != nullptr &&
           context->pb->bytes_read - limit.bytesAtStart > heldReadBytes;
}

bool tailWanted(const nr_file* file, const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    // A Matroska stream's sound ends where the last cluster's packets do, as its pictures do.
    if (file->container.matroskaLengthRules) return type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    if (!file->container.mpegClock) return type == AVMEDIA_TYPE_VIDEO;
    return (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) && stream->start_time != AV_NOPTS_VALUE;
}

void describe(const AVStream* stream, StreamTail& tail) {
    tail.timeBase = stream->time_base;
    tail.codecId = stream->codecpar->codec_id;
    tail.streamId = stream->id;
    tail.startTime = stream->start_time;
}

bool mpegVideo(AVCodecID codec) { return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO; }

void keep(const AVPacket& packet, StreamTail& tail) {
    const std::size_t size = static_cast<std::size_t>(std::max(packet.size, 0));
    const bool holdsPicture =
        !mpegVideo(static_cast<AVCodecID>(tail.codecId)) || mpegVideoBytesHoldSlice(packet.data, size);
    tail.packets.push_back(TailPacket{packet.pts, packet.dts, packet.duration, holdsPicture});
}

void spanOver(const AVPacket& packet, TailSpan& span) {
    const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (time == AV_NOPTS_VALUE) return;
    if (packet.duration <= 0) {
        if (span.latestStartWithoutDuration == AV_NOPTS_VALUE || time > span.latestStartWithoutDuration)
            span.latestStartWithoutDuration = time;
        return;
    }
    std::int64_t end = 0;
    if (__builtin_add_overflow(time, packet.duration, &end) || end == std::numeric_limits<std::int64_t>::max()) {
        span.pastClock = true;
        return;
    }
    if (span.latestEnd == AV_NOPTS_VALUE || end > span.latestEnd) {
        span.latestEnd = end;
        span.latestEndDiscarded = samplesDiscardedAtEnd(packet);
    }
}

void readMpegTail(nr_file* file, DemuxerSlot& pass, const AVStream* stream, StreamTail& tail) {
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
        if (packet.stream_index == stream->index) keep(packet, tail);
        return TailStep::next;
    });
    tail.readToEnd = end.reachedEnd();
}

// Packets of every stream from where the demuxer stands, the stream's spanned, within the limit.
std::int32_t readHeld(DemuxerSlot& demuxer, const TailScan& scan, const TailReadLimit& limit, StreamTail& tail) {
    int reads = 0;
    return visitPacketsToEnd(demuxer, scan, [&](const AVPacket& packet) {
        if (overLimit(limit)) return TailStep::stop;
        if (packet.stream_index == scan.streamIndex) spanOver(packet, tail.span);
        return ++reads < heldReadPackets ? TailStep::next : TailStep::stop;
    });
}

// Without an index to seek by, a small file is read whole from its start, on a demuxer of its own.
std::int32_t readWholeSmallFile(nr_file* file, DemuxerSlot& pass, const TailScan& scan, const TailReadLimit& limit,
                                StreamTail& tail) {
    const std::int64_t size = pass.ctx->pb != nullptr ? avio_size(pass.ctx->pb) : -1;
    if (size < 0 || size > heldReadBytes || overLimit(limit)) return nrError;
    TailReadLimit wholeLimit;
    DemuxerSlot whole;
    whole.ctx.reset(avformat_alloc_context());
    if (whole.ctx == nullptr) return nrOutOfMemory;
    wholeLimit.context = whole.ctx.get();
    wholeLimit.bytesAtStart = 0;
    whole.ctx->interrupt_callback.callback = tailReadInterrupt;
    whole.ctx->interrupt_callback.opaque = &wholeLimit;
    if (file->heldFile.openInput(whole.ctx, file->path) < 0) return nrError;
    whole.container = &file->container;
    const AVStream* same = static_cast<unsigned>(scan.streamIndex) < whole.ctx->nb_streams
                               ? whole.ctx->streams[scan.streamIndex]
                               : nullptr;
    if (same == nullptr || same->codecpar->codec_id != tail.codecId || av_cmp_q(same->time_base, tail.timeBase) != 0)
        return nrError;
    tail.span = TailSpan{};
    const std::int32_t code = readHeld(whole, scan, wholeLimit, tail);
    return overLimit(wholeLimit) ? nrError : code;
}

bool heldNoPacketOfTheStream(const TailSpan& span) {
    return span.latestEnd == AV_NOPTS_VALUE && span.latestStartWithoutDuration == AV_NOPTS_VALUE && !span.pastClock;
}

// A Matroska stream whose last packets lie before the clusters the tail read began at: read again
// from a cluster further back (still from the file's last bytes, never its start).
void readMatroskaTailFromEarlier(nr_file* file, DemuxerSlot& pass, TailReadLimit& limit, const TailScan& scan,
                                 StreamTail& tail) {
    const std::int64_t earlier = primeMatroskaTailEarlier(file, pass.ctx, scan.streamIndex);
    if (earlier == AV_NOPTS_VALUE) return;
    limit.bytesAtStart = pass.ctx->pb != nullptr ? pass.ctx->pb->bytes_read : 0;
    if (av_seek_frame(pass.ctx, scan.streamIndex, earlier, AVSEEK_FLAG_BACKWARD) < 0) return;
    tail.span = TailSpan{};
    const std::int32_t code = readHeld(pass, scan, limit, tail);
    tail.readToEnd = code == nrEof && !overLimit(limit);
}

void readHeldTail(nr_file* file, DemuxerSlot& pass, TailReadLimit& limit, const AVStream* stream, StreamTail& tail) {
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.privateDemuxer = true;
    limit.bytesAtStart = pass.ctx->pb != nullptr ? pass.ctx->pb->bytes_read : 0;
    std::int32_t code = nrError;
    if (av_seek_frame(pass.ctx, scan.streamIndex, scan.from, AVSEEK_FLAG_BACKWARD) >= 0)
        code = readHeld(pass, scan, limit, tail);
    else
        code = readWholeSmallFile(file, pass, scan, limit, tail);
    tail.readToEnd = code == nrEof && !overLimit(limit);
    if (tail.readToEnd && heldNoPacketOfTheStream(tail.span)) readMatroskaTailFromEarlier(file, pass, limit, scan, tail);
    limit.bytesAtStart = -1;
}

}  // namespace

int tailReadInterrupt(void* opaque) {
    const auto* limit = static_cast<const TailReadLimit*>(opaque);
    return limit != nullptr && overLimit(*limit) ? 1 : 0;
}

void readStreamTails(nr_file* file, DemuxerSlot& pass, TailReadLimit& limit, std::map<std::int32_t, StreamTail>& tails) {
    primeMatroskaTail(file, pass.ctx);
    for (unsigned i = 0; i < pass.ctx->nb_streams; ++i) {
        const AVStream* stream = pass.ctx->streams[i];
        if (!tailWanted(file, stream)) continue;
        StreamTail& tail = tails[static_cast<std::int32_t>(i)];
        describe(stream, tail);
        ++tail.timesRead;
        if (file->container.mpegClock) readMpegTail(file, pass, stream, tail);
        else readHeldTail(file, pass, limit, stream, tail);
    }
}

const StreamTail* streamTailOf(nr_file* file, const AVStream* stream) {
    const StreamTail* tail = file->facts->tail(
        stream->index, [&](StreamPasses& passes) { readStreamPasses(file, passes, StreamPassWanted::tail, stream); });
    return recordOfStream(tail, stream) ? tail : nullptr;
}
