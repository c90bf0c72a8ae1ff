#pragma once
// Resampling decoded audio frames into the file's sample buffer, in the output format the host
// asked for (float planar at its rate and channel layout).
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/frame.h>
}

#include "engine/state/AudioOutputFormat.h"
#include "engine/state/NrFile.h"
#include "foundation/NrResult.h"

// FFmpeg's description of the layout; "<invalid>" when it has none.
std::string describeChannelLayout(const AVChannelLayout* layout);

// Replaces the buffer's memory with room for the samples in the format; code 4 when that fails.
NrResult reallocate_audio_sample_buffer(AudioSampleBuffer* buffer, const AudioOutputFormat& format,
                                        std::int32_t samples);

// Makes room in the buffer for at least the given samples, keeping its memory when it is large
// enough; code 4 when it cannot be allocated.
NrResult ensureAudioBufferCapacity(AudioSampleBuffer* buffer, const AudioOutputFormat& format, std::int64_t samples);

// Resamples one decoded frame into the buffer, (re)building the resampler when the frame's
// format, rate or layout differs from what it was built for. The buffer then holds what the
// resampler produced.
NrResult audio_copy_samples_to_samples_buffer(nr_file* file, AVFrame* frame, const AudioOutputFormat& format,
                                              AudioSampleBuffer* buffer);

// At the end of the stream: moves the samples the resampler still holds into the buffer (none
// when there is no resampler or nothing is left).
NrResult drainAudioResampler(nr_file* file, const AudioOutputFormat& format, AudioSampleBuffer* buffer);

// True when the file's resampler exists and delivers exactly this format.
bool resamplerDeliversFormat(SwrContext* resampler, const AudioOutputFormat& format);
