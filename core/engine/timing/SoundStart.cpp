/*
 * Measures in sound ticks how far the sound's first sample lies from the picture's first frame,
 * then turns that lead into samples. Both the lead and its correction for a late first decoded
 * frame count from firstSoundTime, so priming is treated alike in each. Unknown times or overflow
 * yield 0 or leave the given lead unchanged.
 */
#include "engine/timing/SoundStart.h"

#include "engine/timing/Timestamps.h"

std::int64_t primingTicksBefore(const ContainerTraits& container, std::int64_t time) {
    if (container.mpegClock || time == AV_NOPTS_VALUE || time >= 0) return 0;
    // AV_NOPTS_VALUE is the lowest 64-bit value and has already returned, so this negation cannot
    // overflow.
    return -time;
}

namespace {

// The time of the sound's first delivered sample: the stream's start, less its priming.
std::int64_t firstSoundTime(const ContainerTraits& container, std::int64_t soundStart) {
    // Outside the MPEG clock a start of -1024 gives -1024 + 1024 = 0; on it, -1024 stays.
    return soundStart + primingTicksBefore(container, soundStart);
}

}  // namespace

std::int64_t soundLeadOverPicture(const ContainerTraits& container, const AVStream* sound,
                                  const SoundPicture& picture) {
    if (sound == nullptr) return 0;
    return soundLeadFromStart(container, sound->start_time, sound->time_base, picture);
}

std::int64_t soundLeadFromStart(const ContainerTraits& container, std::int64_t soundStart, AVRational soundTimeBase,
                                const SoundPicture& picture) {
    if (picture.stream < 0 || soundStart == AV_NOPTS_VALUE || picture.startTime == AV_NOPTS_VALUE ||
        picture.timeBase.num <= 0 || picture.timeBase.den <= 0)
        return 0;
    const std::int64_t pictureTime = firstPictureTimeFromStart(container, picture.startTime, picture.firstTimestamp);
    const std::int64_t pictureInSoundTime =
        av_rescale_q_rnd(pictureTime, picture.timeBase, soundTimeBase, AV_ROUND_NEAR_INF);
    std::int64_t lead = 0;
    if (__builtin_sub_overflow(firstSoundTime(container, soundStart), pictureInSoundTime, &lead)) return 0;
    return lead;
}

std::int64_t soundLeadOfFrameAfterStart(const ContainerTraits& container, std::int64_t lead, std::int64_t soundStart,
                                        std::int64_t frameTime) {
    if (soundStart == AV_NOPTS_VALUE || frameTime == AV_NOPTS_VALUE) return lead;
    std::int64_t after = 0;
    // With soundStart -1024 off the MPEG clock, a frame at 2048 adds 2048, not 3072.
    if (__builtin_sub_overflow(frameTime, firstSoundTime(container, soundStart), &after) || after <= 0) return lead;
    std::int64_t later = 0;
    return __builtin_add_overflow(lead, after, &later) ? lead : later;
}

std::int64_t soundLeadSamples(std::int64_t lead, AVRational soundTimeBase, std::int32_t sampleRate) {
    if (lead == 0 || sampleRate <= 0) return 0;
    // The sign survives: -1800 ticks of 1/90000 at 48000 Hz give -960 samples.
    return av_rescale_q_rnd(lead, soundTimeBase, AVRational{1, sampleRate}, AV_ROUND_NEAR_INF);
}
