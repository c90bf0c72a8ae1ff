/*
 * Picks a thread count by multiplying a stream's picture size, bits per pixel and frame rate into
 * bits per second and matching that against fixed steps, capped at the processor count.
 */
#include "engine/decode/DecoderThreadCount.h"

#include <algorithm>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/pixdesc.h>
}

std::int32_t decoderThreadCountForRate(std::int64_t rate, std::int32_t cpu) {
    std::int32_t threads = cpu;
    if (rate <= 29445120LL) threads = 2;
    else if (rate <= 597196800LL) threads = 4;
    else if (rate <= 1061683200LL) threads = 6;
    else if (rate <= 2388787200LL) threads = 10;
    return std::min(threads, cpu);
}

std::int32_t chooseDecoderThreadCount(AVFormatContext* context, std::int32_t streamIndex) {
    if (context == nullptr || streamIndex < 0 || static_cast<unsigned>(streamIndex) >= context->nb_streams) return 0;
    const AVStream* stream = context->streams[streamIndex];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
    const std::int32_t cpu = av_cpu_count();
    if (parameters->format < 0) return cpu;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters->format));
    const int bitsPerPixel = descriptor != nullptr ? av_get_bits_per_pixel(descriptor) : 0;
    if (parameters->width <= 0 || parameters->height <= 0 || bitsPerPixel <= 0) return cpu;
    // Needs 64 bits: 3840x2160 at 12 bits and 24 fps is 2,388,787,200, which just fits the
    // 10-thread step; anything above it gets all processors.
    std::int64_t rate = static_cast<std::int64_t>(parameters->width) * parameters->height * bitsPerPixel;
    // Multiplying before dividing keeps fractional rates: 30000/1001 counts as 29.97, not 29. A
    // zero denominator means no known rate, so 24 is assumed.
    if (stream->avg_frame_rate.den != 0) rate = rate * stream->avg_frame_rate.num / stream->avg_frame_rate.den;
    else rate *= 24;
    return decoderThreadCountForRate(rate, cpu);
}
