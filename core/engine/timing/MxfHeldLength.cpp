#include "engine/timing/MxfHeldLength.h"

#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/MxfWithoutIndex.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/state/FileAtRest.h"

namespace {

// The time a packet holds (stream time base); 0 when it holds none, -1 when its time is unknown.
// The packet the file's end cuts is marked damaged: a picture cut short still decodes (its missing
// slices concealed), and a cut sound packet holds the samples its bytes carry.
std::int64_t heldTicks(const AVStream* stream, const AVPacket& packet) {
    if (packet.size <= 0 || (packet.flags & AV_PKT_FLAG_DISCARD)) return 0;
    if (!(packet.flags & AV_PKT_FLAG_CORRUPT) || stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        return packet.duration > 0 ? packet.duration : -1;
    const int samples = av_get_audio_frame_duration2(stream->codecpar, packet.size);
    const int rate = stream->codecpar->sample_rate;
    if (samples <= 0 || rate <= 0) return 0;
    return av_rescale_q(samples, AVRational{1, rate}, stream->time_base);
}

}  // namespace

std::int64_t mxfHeldStreamEnd(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr) return AV_NOPTS_VALUE;
    const bool learned = demuxer.mxfIndexLearned;
    const bool withoutIndex = learnMxfWithoutIndex(demuxer);
    // Learning reads the first packets: a demuxer with an index is put back where its reads start.
    if (!withoutIndex) {
        if (!learned) seekStreamToStart(file, demuxer, stream->index);
        return AV_NOPTS_VALUE;
    }
    if (!seekStreamToStart(file, demuxer, stream->index).ok()) return AV_NOPTS_VALUE;
    TailScan scan;
    scan.streamIndex = stream->index;
    std::int64_t held = 0;
    bool timed = true;
    visitPacketsToEnd(demuxer, scan, [&](const AVPacket& packet) {
        const std::int64_t ticks = heldTicks(stream, packet);
        if (ticks < 0) {
            timed = false;
            return TailStep::stop;
        }
        held += ticks;
        return TailStep::next;
    });
    seekStreamToStart(file, demuxer, stream->index);
    if (!timed) return AV_NOPTS_VALUE;
    return (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0) + held;
}

std::int64_t mxfHeldLengthMicros(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (!fileAtRest(*file)) return AV_NOPTS_VALUE;
    const std::int64_t end = file->facts->probes.remember(StreamProbe::heldPicturesEnd, stream->index, [&] {
        return mxfHeldStreamEnd(file, demuxer, stream);
    });
    const std::int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return end != AV_NOPTS_VALUE && end > start ? ticksToMicros(end - start, stream->time_base) : AV_NOPTS_VALUE;
}
