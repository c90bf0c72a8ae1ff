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

// The sound's lead over the picture in output samples for the first frame after a restart.
std::int64_t leadSamples(nr_file* file, std::int64_t frameTime, const AudioOutputFormat& format) {
    const AudioStreamState& audio = file->nr_audio_stream;
    if (audio.stream == nullptr) return 0;
    return soundLeadSamples(soundLeadOfFirstFrame(file, frameTime), audio.stream->time_base, format.sampleRate);
}

// Drops the frame's first samples: as many as `outputSamples` at the output rate, at most all.
void dropFrameStart(AVFrame* frame, std::int64_t outputSamples, std::int32_t outputRate) {
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : outputRate;
    const std::int64_t dropped =
        std::min<std::int64_t>(av_rescale(outputSamples, rate, outputRate), frame->nb_samples);
    const auto sampleFormat = static_cast<AVSampleFormat>(frame->format);
    const int bytes = av_get_bytes_per_sample(sampleFormat);
    const int channels = frame->ch_layout.nb_channels;
    if (dropped <= 0 || bytes <= 0 || channels <= 0 || frame->extended_data == nullptr) return;
    const bool planar = av_sample_fmt_is_planar(sampleFormat) != 0;
    const std::int64_t step = dropped * bytes * (planar ? 1 : channels);
    // The planes stay owned by the frame's buffers: only the view of them moves.
    for (int i = 0; i < (planar ? channels : 1); ++i) frame->extended_data[i] += step;
    frame->nb_samples -= static_cast<int>(dropped);
}

// How far, in output samples, a frame's time may lie before the position the sound reached and
// still run on. A fine clock (90 kHz, the sample rate) stamps each frame within a millisecond, the
// rounding of a 90 kHz clock over a packet of frames: a step back beyond it is sound that overlaps.
// A clock counting whole milliseconds or coarser (Matroska, FLV) stamps laced frames by spreading the
// block's rounded length over them, each a tick short of its sound at most, so that their times
// fall behind by milliseconds until the next block: there a step back under 0.1 s runs on, as a
// forward one does.
std::int64_t overlapTolerance(AVRational timeBase, std::int32_t sampleRate) {
    const bool coarseClock = std::int64_t{timeBase.num} * 1000 >= timeBase.den;
    return coarseClock ? sampleRate / 10 : sampleRate / 1000;
}

// The frame's length in output samples.
std::int64_t outputSamplesOf(const AVFrame* frame, std::int32_t outputRate) {
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : outputRate;
    return av_rescale(frame->nb_samples, outputRate, rate);
}

}  // namespace

bool dropPrimingOfFirstFrame(nr_file* file, AVFrame* frame, const AudioOutputFormat& format) {
    const AVStream* stream = file->nr_audio_stream.stream;
    const std::int64_t time = frameTime(frame);
    const std::int64_t priming = primingTicksBefore(file->container, time);
    if (stream == nullptr || priming <= 1 || format.sampleRate <= 0) return false;
    const std::int64_t dropped = av_rescale_q(priming, stream->time_base, AVRational{1, format.sampleRate});
    if (dropped >= outputSamplesOf(frame, format.sampleRate)) return true;
    dropFrameStart(frame, dropped, format.sampleRate);
    if (frame->pts != AV_NOPTS_VALUE) frame->pts += priming;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) frame->best_effort_timestamp += priming;
    return false;
}

std::int64_t firstDecodedPosition(const nr_file* file, const AudioOutputFormat&) {
    return std::min<std::int64_t>(file->nr_audio_stream.gaps.originPosition, 0);
}

std::int64_t placeAudioFrame(nr_file* file, AVFrame* frame, const AudioOutputFormat& format, std::int64_t cursor) {
    AudioStreamState& audio = file->nr_audio_stream;
    AudioGapState& gaps = audio.gaps;
    const std::int64_t time = frameTime(frame);
    if (cursor == AV_NOPTS_VALUE) {
        // The first frame from the input's start: it places the sound's start when its lead still waits.
        gaps.originPosition = audio.soundLeadProvisional && time != AV_NOPTS_VALUE && audio.stream != nullptr
                                  ? soundLeadSamples(placeProvisionalSoundByFirstFrame(file, time),
                                                     audio.stream->time_base, format.sampleRate)
                                  : leadSamples(file, time, format);
        gaps.originTime = time;
        gaps.ranOn = 0;
        gaps.lastFrameSamples = outputSamplesOf(frame, format.sampleRate);
        return std::max<std::int64_t>(gaps.originPosition, 0);
    }
    // Every container: a recorder whose sound source pauses leaves a hole in the sound's times in
    // Matroska and MP4 as in MPEG-TS.
    if (time == AV_NOPTS_VALUE || gaps.originTime == AV_NOPTS_VALUE || audio.stream == nullptr ||
        format.sampleRate <= 0)
        return 0;
    const AVRational timeBase = audio.stream->time_base;
    const AVRational samples{1, format.sampleRate};
    const std::int64_t reference = referenceTime(file, audio.stream, gaps.originTime);
    const std::int64_t position = gaps.originPosition + gaps.ranOn + av_rescale_q(time - reference, timeBase, samples) -
                                  av_rescale_q(gaps.originTime - reference, timeBase, samples);
    std::int64_t reached = cursor;
    if (audio.swr_ctx != nullptr) reached += swr_get_delay(audio.swr_ctx, format.sampleRate);
    const std::int64_t gap = position - reached;
    const std::int64_t stepBackAllowed = gaps.lastFrameSamples;
    gaps.lastFrameSamples = outputSamplesOf(frame, format.sampleRate);
    // More than 0.1 s: the threshold below which a time-following resampler lets the sound run on.
    if (gap * 10 > format.sampleRate) return gap;
    if (-gap > overlapTolerance(timeBase, format.sampleRate)) {
        // MP4 and QuickTime: the demuxer lays an edit list's pieces one after the other, but hands
        // over the frame that ends a piece whole, so the next piece's first frame starts inside it.
        // FFmpeg's decode plays that frame whole and the next piece after it: a step back no longer
        // than the frame before is no overlap to drop, and the times after it count from there.
        if (file->container.editListOffset && -gap <= stepBackAllowed)
            gaps.ranOn -= gap;
        else
            dropFrameStart(frame, -gap, format.sampleRate);
    }
    return 0;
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
