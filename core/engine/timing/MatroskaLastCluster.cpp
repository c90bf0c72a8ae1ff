#include "engine/timing/MatroskaLastCluster.h"

#include <algorithm>
#include <limits>

#include "engine/demux/StreamTailScan.h"
#include "foundation/NrResult.h"

namespace {

constexpr std::int64_t probeByteLimit = 64LL * 1024 * 1024;
constexpr int probeReadLimit = 100000;

bool overByteLimit(const AVFormatContext* context) {
    return context->pb != nullptr && context->pb->bytes_read > probeByteLimit;
}

// Opens the held file for the probe with the byte-limit interrupt installed; nothing when it cannot.
DemuxerHandle openProbeContext(const nr_file* file) {
    DemuxerHandle context(avformat_alloc_context());
    if (context == nullptr) return context;
    context->interrupt_callback.callback = matroskaDurationProbeInterrupt;
    context->interrupt_callback.opaque = context.get();
    file->heldFile.openInput(context, file->path);
    return context;
}

// The probe's demuxer sees the stream as the engine's does.
bool sameStream(const AVFormatContext* probe, const AVStream* stream) {
    if (static_cast<unsigned>(stream->index) >= probe->nb_streams) return false;
    const AVStream* probed = probe->streams[stream->index];
    return av_cmp_q(probed->time_base, stream->time_base) == 0 && probed->codecpar->codec_id == stream->codecpar->codec_id;
}

// The latest packet end of the stream among the packets read; stops the read at the probe's
// limits.
class LatestPacketEnd {
public:
    LatestPacketEnd(const DemuxerSlot& probe, std::int32_t streamIndex, std::int64_t oneFrame)
        : probe_(probe), streamIndex_(streamIndex), oneFrame_(oneFrame) {}

    TailStep operator()(const AVPacket& packet) {
        if (overByteLimit(probe_.ctx)) return TailStep::stop;
        if (packet.stream_index == streamIndex_ && !take(packet)) return TailStep::stop;
        return ++reads_ < probeReadLimit ? TailStep::next : TailStep::stop;
    }
    std::int64_t latest() const { return latest_; }

private:
    bool take(const AVPacket& packet) {
        const std::int64_t t = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (t == AV_NOPTS_VALUE) return true;
        const std::int64_t length = packet.duration > 0 ? packet.duration : std::max<std::int64_t>(1, oneFrame_);
        std::int64_t packetEnd = 0;
        if (__builtin_add_overflow(t, length, &packetEnd) || packetEnd == std::numeric_limits<std::int64_t>::max())
            return false;
        latest_ = latest_ == AV_NOPTS_VALUE ? packetEnd : std::max(latest_, packetEnd);
        return true;
    }

    const DemuxerSlot& probe_;
    std::int32_t streamIndex_;
    std::int64_t oneFrame_;
    std::int64_t latest_ = AV_NOPTS_VALUE;
    int reads_ = 0;
};

}  // namespace

int matroskaDurationProbeInterrupt(void* opaque) {
    const auto* context = static_cast<const AVFormatContext*>(opaque);
    return (context != nullptr && overByteLimit(context)) ? 1 : 0;
}

bool correctMatroskaDuration(nr_file* file, AVStream* stream, std::int64_t rateNum, std::int64_t rateDen,
                             std::int64_t* end) {
    DemuxerSlot probe;
    probe.ctx = openProbeContext(file);
    if (probe.ctx == nullptr) return false;
    const std::int64_t oneFrame = av_rescale_rnd(1, static_cast<std::int64_t>(stream->time_base.den) * rateDen,
                                                 static_cast<std::int64_t>(stream->time_base.num) * rateNum,
                                                 AV_ROUND_NEAR_INF);
    if (!sameStream(probe.ctx, stream)) return false;
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.privateDemuxer = true;
    LatestPacketEnd visitor(probe, stream->index, oneFrame);
    const TailScanEnd tail = scanStreamTail(file, probe, scan, std::ref(visitor));
    std::int32_t code = tail.code;
    if (!tail.seeked) {
        // Without an index to seek by, a small file is read whole from its start.
        const std::int64_t size = probe.ctx->pb ? avio_size(probe.ctx->pb) : -1;
        if (size < 0 || size > probeByteLimit || overByteLimit(probe.ctx)) return false;
        probe.ctx.reset();
        probe.ctx = openProbeContext(file);
        if (probe.ctx == nullptr || !sameStream(probe.ctx, stream)) return false;
        code = visitPacketsToEnd(probe, scan, std::ref(visitor));
    }
    if (code != nrEof || overByteLimit(probe.ctx) || visitor.latest() == AV_NOPTS_VALUE) return false;
    *end = visitor.latest();
    return true;
}
