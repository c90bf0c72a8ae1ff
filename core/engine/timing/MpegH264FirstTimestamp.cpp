#include "engine/timing/MpegH264FirstTimestamp.h"

#include <vector>

#include "engine/file/PlainDecoder.h"
#include "engine/timing/FieldPictures.h"

std::int64_t probeMpegH264FirstTimestamp(nr_file* file, AVStream* stream) {
    if (stream->codecpar->codec_id != AV_CODEC_ID_H264 || stream->start_time == AV_NOPTS_VALUE ||
        stream->start_time <= 0)
        return 0;
    DemuxerHandle probe;
    const int opened = file->heldFile.openInput(probe, file->path);
    if (opened < 0 || avformat_find_stream_info(probe, nullptr) < 0) return 0;
    if (static_cast<unsigned>(stream->index) >= probe->nb_streams) return 0;
    AVStream* probed = probe->streams[stream->index];
    if (probed->codecpar->codec_id != AV_CODEC_ID_H264 || av_cmp_q(probed->time_base, stream->time_base) != 0) return 0;
    // A stream of field pictures may start with a field whose pair was cut off: the decoder never
    // shows it, and the first picture comes a field after the stream's start time.
    const bool fields = fieldPictureRate(file, stream).num > 0;
    constexpr std::size_t kPacketsOfAPicture = 3;  // a lone field, then both fields of a pair

    std::vector<AVPacket*> kept;
    auto freeKept = [&] {
        for (AVPacket*& packet : kept) av_packet_free(&packet);
        kept.clear();
    };
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) return 0;
    bool seenKeyframe = false, endOfFile = false, badStart = false;
    std::int64_t smallestPts = AV_NOPTS_VALUE;
    for (int reads = 0; reads < 512 && kept.size() < 64; ++reads) {
        const int rc = av_read_frame(probe, packet);
        if (rc == AVERROR_EOF) {
            endOfFile = true;
            break;
        }
        if (rc < 0) break;
        const bool ours = packet->stream_index == stream->index;
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (!ours || (!seenKeyframe && !key)) {
            av_packet_unref(packet);
            continue;
        }
        if (key && seenKeyframe && !(fields && kept.size() < kPacketsOfAPicture)) {
            av_packet_unref(packet);
            break;
        }
        if (key) {
            seenKeyframe = true;
            if (packet->pts != stream->start_time) {
                badStart = true;
                av_packet_unref(packet);
                break;
            }
        }
        if (packet->pts != AV_NOPTS_VALUE && (smallestPts == AV_NOPTS_VALUE || packet->pts < smallestPts))
            smallestPts = packet->pts;
        kept.push_back(av_packet_clone(packet));
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    std::int64_t result = 0;
    if (!badStart && smallestPts != AV_NOPTS_VALUE && (smallestPts < stream->start_time || fields)) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        const CodecContextHandle decoder =
            codec != nullptr ? openPlainDecoder(probed, codec, DecoderThreads{1, 0}).decoder : CodecContextHandle();
        AVFrame* frame = av_frame_alloc();
        if (decoder != nullptr && frame != nullptr) {
            AVCodecContext* context = decoder.get();
            bool failed = false, decided = false;
            auto receive = [&] {
                const int rc = avcodec_receive_frame(context, frame);
                if (rc == 0) {
                    decided = true;
                    if (frame->decode_error_flags == 0 && frame->pts > 0 &&
                        (frame->pts < stream->start_time || (fields && frame->pts > stream->start_time)))
                        result = frame->pts;
                } else if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) {
                    failed = true;
                }
            };
            for (AVPacket* queued : kept) {
                if (decided || failed) break;
                if (queued == nullptr || avcodec_send_packet(context, queued) < 0) {
                    failed = true;
                    break;
                }
                receive();
            }
            if (!decided && !failed && endOfFile && avcodec_send_packet(context, nullptr) >= 0) receive();
        }
        av_frame_free(&frame);
    }
    freeKept();
    return result;
}
