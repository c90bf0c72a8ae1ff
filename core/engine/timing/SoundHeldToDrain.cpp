#include "engine/timing/SoundHeldToDrain.h"

#include <memory>

#include "engine/demux/OneStreamRead.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/PlainDecoder.h"

namespace {

// A decoder of the stream's own for the probes, when its codec holds frames back.
CodecContextHandle delayingDecoderOf(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr || (codec->capabilities & AV_CODEC_CAP_DELAY) == 0) return nullptr;
    return openPlainDecoder(stream, codec, DecoderThreads{1, 0}).decoder;
}

}  // namespace

std::int64_t samplesGivenAtDrain(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t end) {
    if (demuxer.ctx == nullptr || end == AV_NOPTS_VALUE) return 0;
    CodecContextHandle decoder = delayingDecoderOf(stream);
    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (decoder == nullptr || frame == nullptr) return 0;

    // A second of packets: more than a decoder drops at its start (WMA gives nothing for its first
    // two), so that what it holds back at the end is what comes out of the drain.
    const OnlyStreamRead onlySound(demuxer.ctx, stream->index);
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.from = end - av_rescale_q(1, AVRational{1, 1}, stream->time_base);
    scan.putBack = TailPutBack::streamStart;
    const TailScanEnd tail = scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        if (packet.size <= 0 || (packet.flags & AV_PKT_FLAG_DISCARD)) return TailStep::next;
        // A packet the decoder refuses gives nothing, as in FFmpeg's own decode.
        if (avcodec_send_packet(decoder.get(), &packet) >= 0) takeReadySamples(decoder.get(), frame.get());
        return TailStep::next;
    });
    if (!tail.seeked || avcodec_send_packet(decoder.get(), nullptr) < 0) return 0;
    return takeReadySamples(decoder.get(), frame.get());
}

SoundWithheldAtStart soundWithheldAtStart(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr || stream->start_time == AV_NOPTS_VALUE) return {};
    CodecContextHandle decoder = delayingDecoderOf(stream);
    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (decoder == nullptr || frame == nullptr) return {};

    // A bound: a decoder that gives nothing for this many packets is not holding back a transform.
    constexpr std::int64_t mostPackets = 64;
    const int rate = stream->codecpar->sample_rate;
    if (rate <= 0) return {};
    SoundWithheldAtStart withheld;
    std::int64_t packets = 0;
    bool given = false;
    const OnlyStreamRead onlySound(demuxer.ctx, stream->index);
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.from = stream->start_time;
    scan.putBack = TailPutBack::streamStart;
    const TailScanEnd read = scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        if (packet.size <= 0 || (packet.flags & AV_PKT_FLAG_DISCARD)) return TailStep::next;
        if (avcodec_send_packet(decoder.get(), &packet) >= 0 &&
            avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            withheld.frameSamples = frame->nb_samples;
            given = true;
            return TailStep::stop;
        }
        withheld.samples += av_rescale_q(packet.duration, stream->time_base, AVRational{1, rate});
        return ++packets >= mostPackets ? TailStep::stop : TailStep::next;
    });
    if (!read.seeked || !given) return {};
    return withheld;
}
