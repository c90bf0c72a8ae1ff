#include "engine/timing/SoundHeldToDrain.h"

#include <memory>

#include "engine/demux/OneStreamRead.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/PlainDecoder.h"

namespace {

// Takes every frame the decoder has ready; the samples they hold.
std::int64_t takeFrames(AVCodecContext* decoder, AVFrame* frame) {
    std::int64_t samples = 0;
    while (avcodec_receive_frame(decoder, frame) == 0) {
        samples += frame->nb_samples;
        av_frame_unref(frame);
    }
    return samples;
}

}  // namespace

std::int64_t samplesGivenAtDrain(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream, std::int64_t end) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr || (codec->capabilities & AV_CODEC_CAP_DELAY) == 0 || demuxer.ctx == nullptr ||
        end == AV_NOPTS_VALUE)
        return 0;
    CodecContextHandle decoder = openPlainDecoder(stream, codec, DecoderThreads{1, 0}).decoder;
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
        if (avcodec_send_packet(decoder.get(), &packet) >= 0) takeFrames(decoder.get(), frame.get());
        return TailStep::next;
    });
    if (!tail.seeked || avcodec_send_packet(decoder.get(), nullptr) < 0) return 0;
    return takeFrames(decoder.get(), frame.get());
}
