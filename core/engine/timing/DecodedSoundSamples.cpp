/*
 * Counts the samples a sound stream gives by decoding it from its start to its end. One decoder,
 * opened for this call alone, takes the packets scanStreamTail hands to the callback, and the
 * samples ready after each accepted packet join a running total. A null packet then drains the
 * decoder for the remainder.
 */
#include "engine/timing/DecodedSoundSamples.h"

#include <memory>

#include "engine/demux/DemuxPrimitives.h"
#include "engine/demux/OneStreamRead.h"
#include "engine/demux/StreamTailScan.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/file/PlainDecoder.h"

bool soundIsPcm(const AVStream* stream) {
    const AVCodecID codec = stream->codecpar->codec_id;
    // FFmpeg numbers its PCM codecs from the first audio codec up to the first ADPCM one.
    return codec >= AV_CODEC_ID_FIRST_AUDIO && codec < AV_CODEC_ID_ADPCM_IMA_QT;
}

std::int64_t decodedSoundSamples(nr_file* file, DemuxerSlot& demuxer, const AVStream* stream) {
    if (demuxer.ctx == nullptr || stream->start_time == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return AV_NOPTS_VALUE;
    CodecContextHandle decoder = openPlainDecoder(stream, codec, DecoderThreads{1, 0}).decoder;
    std::unique_ptr<AVFrame, AVFrameDeleter> frame(av_frame_alloc());
    if (decoder == nullptr || frame == nullptr) return AV_NOPTS_VALUE;

    std::int64_t samples = 0;
    const OnlyStreamRead onlySound(demuxer.ctx, stream->index);
    TailScan scan;
    scan.streamIndex = stream->index;
    scan.from = mpegTimeBeforeFirstPacket(stream->start_time);
    scan.putBack = TailPutBack::streamStart;
    const TailScanEnd read = scanStreamTail(file, demuxer, scan, [&](const AVPacket& packet) {
        // FFmpeg takes a packet without data as the end of the stream, so an empty one must not
        // reach the decoder before the last real packet.
        if (packet.size <= 0 || (packet.flags & AV_PKT_FLAG_DISCARD)) return TailStep::next;
        // A packet the decoder refuses gives nothing, as in FFmpeg's own decode.
        if (avcodec_send_packet(decoder.get(), &packet) >= 0) samples += takeReadySamples(decoder.get(), frame.get());
        return TailStep::next;
    });
    // After a failed seek or a scan that stopped early the total would be too small, so it is
    // dropped, not returned.
    if (!read.seeked || !read.reachedEnd() || avcodec_send_packet(decoder.get(), nullptr) < 0) return AV_NOPTS_VALUE;
    return samples + takeReadySamples(decoder.get(), frame.get());
}
