#include "engine/demux/StreamTailScan.h"

#include <algorithm>

#include "engine/demux/DemuxPrimitives.h"
#include "foundation/NrResult.h"

namespace {

// The next packet of any stream, for a private demuxer.
std::int32_t readAnyPacket(DemuxerSlot& demuxer, AVPacket* packet) {
    const int rc = av_read_frame(demuxer.ctx, packet);
    if (rc >= 0) return nrOk;
    return rc == AVERROR_EOF ? nrEof : nrError;
}

std::int32_t readScannedPacket(DemuxerSlot& demuxer, const TailScan& scan, AVPacket** packet) {
    if (scan.privateDemuxer) return readAnyPacket(demuxer, *packet);
    return readNextPacket(demuxer, packet, scan.streamIndex).code;
}

// A sound stream's time past every end that a demuxer may scale by a block size: AVI's seek looks
// sound stored in blocks up in its index by the time times the block size (up to 16 bits), which the
// largest time overflows, and it lands on the last packet with wrong times.
constexpr std::int64_t pastEverySoundEnd = std::numeric_limits<std::int64_t>::max() >> 16;

// The time the scan seeks to.
std::int64_t tailSeekTime(const DemuxerSlot& demuxer, const TailScan& scan) {
    if (scan.streamIndex < 0 || static_cast<unsigned>(scan.streamIndex) >= demuxer.ctx->nb_streams) return scan.from;
    const AVStream* stream = demuxer.ctx->streams[scan.streamIndex];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return scan.from;
    return std::min(scan.from, pastEverySoundEnd);
}

bool seekToTail(nr_file* file, DemuxerSlot& demuxer, const TailScan& scan, std::int32_t& code) {
    const std::int64_t time = tailSeekTime(demuxer, scan);
    if (scan.privateDemuxer) {
        const bool moved = av_seek_frame(demuxer.ctx, scan.streamIndex, time, AVSEEK_FLAG_BACKWARD) >= 0;
        code = moved ? nrOk : nrError;
        return moved;
    }
    code = seekTimestamp(file, demuxer, time, scan.streamIndex).code;
    return code == nrOk;
}

void putBack(nr_file* file, DemuxerSlot& demuxer, const TailScan& scan) {
    switch (scan.putBack) {
        case TailPutBack::leave:
            return;
        case TailPutBack::streamStart:
            seekStreamToStart(file, demuxer, scan.streamIndex);
            return;
        case TailPutBack::firstPacket: {
            const std::int64_t start = demuxer.ctx->streams[scan.streamIndex]->start_time;
            if (!seekTimestamp(file, demuxer, mpegTimeBeforeFirstPacket(start), scan.streamIndex).ok())
                seekStreamToStart(file, demuxer, scan.streamIndex);
            return;
        }
    }
}

}  // namespace

bool TailScanEnd::reachedEnd() const { return code == nrEof; }

std::int64_t secondBeforeStatedEnd(const AVStream* stream) {
    if (stream->duration <= 0 || stream->start_time == AV_NOPTS_VALUE) return std::numeric_limits<std::int64_t>::max();
    const std::int64_t second = av_rescale_q(1, AVRational{1, 1}, stream->time_base);
    // The second before the end lies before the start: the scan reads the whole stream. Its start
    // time itself would land past the first packet, inside the PES that follows.
    if (stream->duration <= second) return mpegTimeBeforeFirstPacket(stream->start_time);
    return stream->start_time + stream->duration - second;
}

std::int32_t visitPacketsToEnd(DemuxerSlot& demuxer, const TailScan& scan, const PacketVisitor& visit) {
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return nrOutOfMemory;
    std::int32_t code = nrOk;
    while ((code = readScannedPacket(demuxer, scan, &packet)) == nrOk) {
        const TailStep step = visit(*packet);
        av_packet_unref(packet);
        if (step == TailStep::stop) break;
    }
    av_packet_free(&packet);
    return code;
}

TailScanEnd scanStreamTail(nr_file* file, DemuxerSlot& demuxer, const TailScan& scan, const PacketVisitor& visit) {
    TailScanEnd end;
    if (!seekToTail(file, demuxer, scan, end.code)) return end;
    end.seeked = true;
    end.code = visitPacketsToEnd(demuxer, scan, visit);
    putBack(file, demuxer, scan);
    return end;
}
