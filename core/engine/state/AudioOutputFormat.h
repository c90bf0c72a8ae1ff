#pragma once
// The sample layout in which audio is delivered: float planar at the stream's rate.
#include <cstdint>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AudioOutputFormat {
    std::int32_t sampleFormat = -1;  // AVSampleFormat
    std::int32_t sampleRate = 0;
    AVChannelLayout layout{};

    AudioOutputFormat() = default;
    AudioOutputFormat(const AudioOutputFormat& other);
    AudioOutputFormat(AudioOutputFormat&& other) noexcept;
    AudioOutputFormat& operator=(const AudioOutputFormat& other);
    AudioOutputFormat& operator=(AudioOutputFormat&& other) noexcept;
    ~AudioOutputFormat();
};
