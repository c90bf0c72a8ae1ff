#pragma once
// A decoder opened the plain way on one stream's parameters: a given software codec, a given
// thread count, no hardware and no options. Probes, the reference path and an audio input opened
// anew open their decoders through this one helper; the video decoder of a decoding object is
// opened by the decode room with its hardware and options.
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

struct CodecContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using CodecContextHandle = std::unique_ptr<AVCodecContext, CodecContextFree>;

struct DecoderThreads {
    int count = 1;
    int type = 0;  // FF_THREAD_FRAME, FF_THREAD_SLICE or both; 0 with one thread
};

// The step of the opening that failed.
enum class PlainDecoderStep { allocation, parameters, opening };

struct PlainDecoderOpening {
    CodecContextHandle decoder;  // null when the opening failed
    int code = 0;           // FFmpeg's result code of the failed step
    PlainDecoderStep failedStep = PlainDecoderStep::opening;
};

// Opens `codec` (not null) on the stream's parameters, its packets in the stream's time base.
PlainDecoderOpening openPlainDecoder(const AVStream* stream, const AVCodec* codec, DecoderThreads threads);

// Takes every frame a sound decoder has ready; the samples they hold.
std::int64_t takeReadySamples(AVCodecContext* decoder, AVFrame* frame);
