/*
 * Copies, moves and frees an audio format whose channel layout can own heap memory, which a
 * member-wise copy would share and free twice. A copy gets a layout of its own; a move takes the
 * source's and empties it, so that its destructor frees nothing.
 */
#include "engine/state/AudioOutputFormat.h"

#include <utility>

AudioOutputFormat::AudioOutputFormat(const AudioOutputFormat& other)
    : sampleFormat(other.sampleFormat), sampleRate(other.sampleRate) {
    if (av_channel_layout_copy(&layout, &other.layout) < 0) layout = AVChannelLayout{};
}

AudioOutputFormat::AudioOutputFormat(AudioOutputFormat&& other) noexcept
    : sampleFormat(other.sampleFormat), sampleRate(other.sampleRate), layout(other.layout) {
    other.layout = AVChannelLayout{};
}

AudioOutputFormat& AudioOutputFormat::operator=(const AudioOutputFormat& other) {
    // Otherwise the uninit below would free the layout about to be copied.
    if (this == &other) return *this;
    sampleFormat = other.sampleFormat;
    sampleRate = other.sampleRate;
    av_channel_layout_uninit(&layout);
    if (av_channel_layout_copy(&layout, &other.layout) < 0) layout = AVChannelLayout{};
    return *this;
}

AudioOutputFormat& AudioOutputFormat::operator=(AudioOutputFormat&& other) noexcept {
    if (this == &other) return *this;
    sampleFormat = other.sampleFormat;
    sampleRate = other.sampleRate;
    av_channel_layout_uninit(&layout);
    layout = other.layout;
    other.layout = AVChannelLayout{};
    return *this;
}

AudioOutputFormat::~AudioOutputFormat() { av_channel_layout_uninit(&layout); }
