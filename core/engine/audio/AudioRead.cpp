#include "engine/audio/AudioRead.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "engine/audio/AudioDecoder.h"
#include "engine/audio/AudioResampler.h"
#include "engine/audio/AudioMove.h"
#include "engine/audio/AudioWrittenEnd.h"
#include "engine/file/WrittenEnd.h"
#include "engine/state/AudioLifetimes.h"
#include "foundation/Logger.h"

namespace {

// How far past the decoder's position a request may start and still be reached by decoding on.
constexpr std::int64_t continueWindowSamples = 10000;

bool usableFormat(const AudioOutputFormat& format) {
    return format.sampleFormat > AV_SAMPLE_FMT_NONE && format.sampleFormat < AV_SAMPLE_FMT_NB &&
           format.sampleRate > 0 && format.layout.nb_channels > 0;
}

// The host's buffers must hold the request: a plane per output channel and room for the count.
bool destinationHolds(const AudioChannelBuffers* dest, const AudioOutputFormat& format, std::int64_t sampleCount) {
    if (sampleCount == 0) return true;
    if (sampleCount > std::numeric_limits<int>::max()) return false;  // FFmpeg copies count in int
    if (dest == nullptr || dest->planes == nullptr || dest->sampleCapacity < sampleCount) return false;
    const int planes = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(format.sampleFormat))
                           ? format.layout.nb_channels
                           : 1;
    if (dest->channelCount < planes) return false;
    for (int i = 0; i < planes; ++i)
        if (dest->planes[i] == nullptr) return false;
    return true;
}

// Decoded blocks and positions in another output format than the one asked for now are of no
// use: the next read starts over from the beginning.
void forgetOtherFormat(nr_file* file, const AudioOutputFormat& format) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (audio.swr_ctx == nullptr || resamplerDeliversFormat(audio.swr_ctx, format)) return;
    flushAudioDecoder(file);
    resetAudioReadStart(audio);
}

}  // namespace

std::int64_t copyBufferedSamples(std::uint8_t** dst, std::int64_t dstOffset, std::int64_t dstLimit, std::uint8_t** src,
                                 std::int64_t srcOffset, std::int64_t srcLimit, std::int32_t channels,
                                 std::int32_t sampleFormat) {
    const std::int64_t n = std::min(srcLimit - srcOffset, dstLimit - dstOffset);
    if (n <= 0) return 0;
    av_samples_copy(dst, src, static_cast<int>(dstOffset), static_cast<int>(srcOffset), static_cast<int>(n), channels,
                    static_cast<AVSampleFormat>(sampleFormat));
    return n;
}

NrResult readNrAudioFrame(nr_file* file, AudioReadOutcome* outcome, AudioChannelBuffers* dest, std::int64_t firstSample,
                          std::int64_t sampleCount, const AudioOutputFormat* format) {
    if (file == nullptr || outcome == nullptr || sampleCount < 0 || firstSample < 0 || format == nullptr ||
        !usableFormat(*format) || !destinationHolds(dest, *format, sampleCount)) {
        return nrUnknownError("failed readNrAudioFrame {}", sampleCount);
    }
    ZEL_LOG_DEBUG("TRACE ZELKOR CORE {}(nr_file{}, {}, {});", "readNrAudioFrame", file->id, firstSample, sampleCount);
    AudioStreamState& audio = file->nr_audio_stream;
    if (audio.stream_index == -1) {
        return nrUnknownError(file, "failed to read samples from file with no audio stream");
    }
    *outcome = AudioReadOutcome{firstSample, 0, 0};
    if (NrResult unchanged = file->heldFile.checkUnchanged(file->path); !unchanged.ok()) return unchanged;
    forgetOtherFormat(file, *format);
    forgetOutdatedAudioEnd(file);
    // An input that stopped short of the file reads no further: the sound is read afresh.
    if (demuxerStoppedShortOfFile(file->aud_format_ctx.ctx)) resetAudioReadStart(audio);
    if (audio.stream_end_sample != AV_NOPTS_VALUE && audio.stream_end_sample < firstSample) {
        return sampleCount > 0 && !soundPastEndMayBeAnswered(file) ? soundNotYetWritten() : NrResult();
    }

    AudioSampleBuffer& buffer = audio.sample_buffer;
    if (audio.last_seek_sample == AV_NOPTS_VALUE) {
        if (!moveAudioToStart(file).ok()) {
            return nrUnknownError(file, "Failed to seek audio");
        }
        bool readAny = false;
        NrResult first = audio_decode_frame(file, &buffer, &audio.buffer_start_sample, &buffer.samples, &audio.cursor,
                                            *format, &readAny);
        if (first.code == nrEof && !readAny) {
            audio.last_seek_sample = 0;
            markAudioStreamEnd(file, -1);
            return sampleCount > 0 && !soundPastEndMayBeAnswered(file) ? soundNotYetWritten() : NrResult();
        }
        if (!first.ok()) return first;
        audio.last_seek_sample = audio.buffer_start_sample;
    }

    const int channels = format->layout.nb_channels;
    auto** planes = reinterpret_cast<std::uint8_t**>(dest != nullptr ? dest->planes : nullptr);
    std::int64_t copied = 0;
    const std::int64_t bufferStart = audio.buffer_start_sample;
    const bool behind = bufferStart != AV_NOPTS_VALUE && firstSample < bufferStart &&
                        audio.last_seek_sample != bufferStart;
    // A cursor below 0 (sound before the picture's first frame) is no further from the request
    // than a restart, which begins there too.
    const bool farAhead =
        audio.cursor == AV_NOPTS_VALUE || std::max<std::int64_t>(audio.cursor, 0) + continueWindowSamples < firstSample;
    if (behind || farAhead) {
        if (!moveAudioToStart(file).ok()) {
            return nrUnknownError(file, "Failed to seek audio");
        }
    } else if (bufferStart != AV_NOPTS_VALUE && firstSample >= bufferStart && firstSample < bufferStart + buffer.samples &&
               sampleCount > 0) {
        copied = copyBufferedSamples(planes, 0, sampleCount, buffer.planes, firstSample - bufferStart, buffer.samples,
                                     channels, format->sampleFormat);
    }

    bool ended = false;
    while (copied < sampleCount) {
        const std::int64_t before = audio.cursor;
        NrResult decoded = audio_decode_frame(file, &buffer, &audio.buffer_start_sample, &buffer.samples, &audio.cursor,
                                              *format, nullptr);
        if (decoded.code == nrEof) {
            // The last sample of the stream: the end of the last decoded block, which lies before
            // the request when the stream ended short of it.
            markAudioStreamEnd(file, before != AV_NOPTS_VALUE ? std::min(before, firstSample + copied) - 1
                                                              : firstSample + copied - 1);
            ended = true;
            break;
        }
        if (!decoded.ok()) return decoded;
        const std::int64_t blockStart = audio.buffer_start_sample;
        const std::int64_t blockSamples = buffer.samples;
        if (blockStart + blockSamples >= firstSample) {
            const std::int64_t offset = std::max<std::int64_t>(firstSample - blockStart, 0);
            const std::int64_t n = std::min(blockSamples - offset, sampleCount - copied);
            if (n > 0)
                av_samples_copy(planes, buffer.planes, static_cast<int>(copied), static_cast<int>(offset),
                                static_cast<int>(n), channels, static_cast<AVSampleFormat>(format->sampleFormat));
            copied += std::max<std::int64_t>(n, 0);
        }
    }
    // Bytes per plane: an interleaved format carries every channel in its one plane.
    const auto sampleFormat = static_cast<AVSampleFormat>(format->sampleFormat);
    const std::int64_t bytesPerSample =
        av_get_bytes_per_sample(sampleFormat) * (av_sample_fmt_is_planar(sampleFormat) ? 1 : channels);
    // Written over while it was read: the samples decoded meanwhile are neither answered nor kept.
    if (NrResult unchanged = file->heldFile.checkUnchanged(file->path); !unchanged.ok()) {
        resetAudioReadStart(audio);
        return unchanged;
    }
    *outcome = AudioReadOutcome{firstSample, ended ? copied : sampleCount, copied * bytesPerSample};
    return ended && !soundPastEndMayBeAnswered(file) ? soundNotYetWritten() : NrResult();
}
