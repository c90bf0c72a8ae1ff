#include "engine/audio/AudioTimeGaps.h"

#include <algorithm>

extern "C" {
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/audio/AudioResampler.h"
#include "engine/audio/AudioStreamHeader.h"
#include "engine/state/NrFile.h"
#include "engine/timing/SoundStart.h"

namespace {

std::int64_t frameTime(const AVFrame* frame) {
    return frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
}

// Positions count from the container's start, as the ffmpeg command line counts them, so that a
// gap rounds to the same number of samples there and here.
std::int64_t referenceTime(const nr_file* file, const AVStream* stream, std::int64_t origin) {
    const AVFormatContext* context = file->aud_format_ctx.ctx;
    if (context == nullptr || context->start_time == AV_NOPTS_VALUE) return origin;
    return av_rescale_q(context->start_time, AV_TIME_BASE_Q, stream->time_base);
}

// The sound's lead over the picture in output samples.
std::int64_t leadSamples(const nr_file* file, const AudioOutputFormat& format) {
    const AudioStreamState& audio = file->nr_audio_stream;
    if (audio.stream == nullptr) return 0;
    return soundLeadSamples(audio.soundLead, audio.stream->time_base, format.sampleRate);
}

}  // namespace

std::int64_t firstDecodedPosition(const nr_file* file, const AudioOutputFormat& format) {
    return std::min<std::int64_t>(leadSamples(file, format), 0);
}

std::int64_t silenceBeforeAudioFrame(nr_file* file, const AVFrame* frame, const AudioOutputFormat& format,
                                     std::int64_t cursor) {
    AudioStreamState& audio = file->nr_audio_stream;
    AudioGapState& gaps = audio.gaps;
    const std::int64_t time = frameTime(frame);
    if (cursor == AV_NOPTS_VALUE) {
        // The first frame from the input's start: the sound's own start when its lead still waits.
        placeProvisionalSoundByFirstFrame(file, time);
        gaps.originTime = time;
        return std::max<std::int64_t>(leadSamples(file, format), 0);
    }
    // Every container: a recorder whose sound source pauses leaves a hole in the sound's times in
    // Matroska and MP4 as in MPEG-TS.
    if (time == AV_NOPTS_VALUE || gaps.originTime == AV_NOPTS_VALUE || audio.stream == nullptr ||
        format.sampleRate <= 0)
        return 0;
    const AVRational timeBase = audio.stream->time_base;
    const AVRational samples{1, format.sampleRate};
    const std::int64_t reference = referenceTime(file, audio.stream, gaps.originTime);
    // The first frame after the restart lies at the sound's lead over the picture.
    const std::int64_t position = leadSamples(file, format) + av_rescale_q(time - reference, timeBase, samples) -
                                  av_rescale_q(gaps.originTime - reference, timeBase, samples);
    std::int64_t reached = cursor;
    if (audio.swr_ctx != nullptr) reached += swr_get_delay(audio.swr_ctx, format.sampleRate);
    const std::int64_t gap = position - reached;
    // More than 0.1 s: the threshold below which a time-following resampler lets the sound run on.
    return gap * 10 > format.sampleRate ? gap : 0;
}

NrResult takeOwedSilence(nr_file* file, const AudioOutputFormat& format, AudioSampleBuffer* buffer) {
    AudioGapState& gaps = file->nr_audio_stream.gaps;
    // A second at a time: a long drop-out never needs a buffer of its whole length.
    const std::int64_t count = std::min<std::int64_t>(gaps.silenceLeft, std::max(format.sampleRate, 1));
    NrResult room = ensureAudioBufferCapacity(buffer, format, count);
    if (!room.ok()) return room;
    av_samples_set_silence(buffer->planes, 0, static_cast<int>(count), format.layout.nb_channels,
                           static_cast<AVSampleFormat>(format.sampleFormat));
    buffer->samples = count;
    gaps.silenceLeft -= count;
    return NrResult();
}

void resetAudioGaps(AudioGapState& gaps) {
    gaps.originTime = AV_NOPTS_VALUE;
    gaps.heldFrame.reset();
    gaps.silenceLeft = 0;
}
