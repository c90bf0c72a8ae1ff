#include "engine/timing/DecodedSoundEnd.h"

#include <algorithm>
#include <cstdlib>

#include "engine/file/FfmpegHelpers.h"

namespace {

// The samples every packet of the codec spans a whole number of; 1 where a packet may span any
// number. Opus frames last 2.5, 5, 10, 20, 40 or 60 ms, and a packet holds whole frames.
std::int64_t packetSampleGrid(const AVCodecParameters* parameters) {
    constexpr int opusFramesPerSecond = 400;  // of the shortest, 2.5 ms
    if (parameters->codec_id == AV_CODEC_ID_OPUS && parameters->sample_rate % opusFramesPerSecond == 0)
        return parameters->sample_rate / opusFramesPerSecond;
    return 1;
}

}  // namespace

std::int64_t decodedSoundLengthMicros(const AVStream* stream, std::int64_t packetEnd, std::int64_t discarded) {
    const AVCodecParameters* parameters = stream->codecpar;
    const int rate = parameters->sample_rate;
    const std::int64_t grid = packetSampleGrid(parameters);
    if (rate <= 0 || stream->start_time == AV_NOPTS_VALUE || packetEnd == AV_NOPTS_VALUE ||
        (grid <= 1 && discarded <= 0))
        return AV_NOPTS_VALUE;
    const AVRational samples{1, rate};
    // The first packet's start: the codec's delay before time 0 when its time is that delay rounded
    // to the clock.
    std::int64_t origin = av_rescale_q(stream->start_time, stream->time_base, samples);
    const std::int64_t tick = std::max<std::int64_t>(1, av_rescale_q(1, stream->time_base, samples));
    if (parameters->initial_padding > 0 && std::llabs(origin + parameters->initial_padding) <= tick)
        origin = -parameters->initial_padding;
    const std::int64_t end = av_rescale_q(packetEnd, stream->time_base, samples);
    if (end <= origin) return AV_NOPTS_VALUE;
    const std::int64_t spanned = (end - origin + grid / 2) / grid * grid;
    const std::int64_t soundEnd = origin + std::max<std::int64_t>(0, spanned - discarded);
    return av_rescale(soundEnd, 1000000, rate) - ticksToMicros(stream->start_time, stream->time_base);
}
