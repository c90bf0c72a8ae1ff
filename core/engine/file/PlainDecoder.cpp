/*
 * Opens a software decoder in three steps, allocation, parameters and opening, stopping at the
 * first that fails with its code and step; the handle frees the half-made context on return. A
 * second helper empties an opened decoder of its ready frames.
 */
#include "engine/file/PlainDecoder.h"

#include <utility>

PlainDecoderOpening openPlainDecoder(const AVStream* stream, const AVCodec* codec, DecoderThreads threads) {
    PlainDecoderOpening opening;
    CodecContextHandle decoder(avcodec_alloc_context3(codec));
    if (decoder == nullptr) {
        opening.code = AVERROR(ENOMEM);
        opening.failedStep = PlainDecoderStep::allocation;
        return opening;
    }
    int rc = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (rc < 0) {
        opening.code = rc;
        opening.failedStep = PlainDecoderStep::parameters;
        return opening;
    }
    decoder->thread_count = threads.count;
    decoder->thread_type = threads.type;
    decoder->pkt_timebase = stream->time_base;
    rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) {
        // The failed step keeps its default, which is already the opening.
        opening.code = rc;
        return opening;
    }
    opening.decoder = std::move(decoder);
    return opening;
}

std::int64_t takeReadySamples(AVCodecContext* decoder, AVFrame* frame) {
    std::int64_t samples = 0;
    // Needing more input, the stream's end and a decoding error all end the loop alike.
    while (avcodec_receive_frame(decoder, frame) == 0) {
        samples += frame->nb_samples;
        av_frame_unref(frame);
    }
    return samples;
}
