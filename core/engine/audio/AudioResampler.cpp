/*
 * Turns decoded audio frames into blocks of the requested output format in the caller's sample
 * buffer, using libswresample. For each frame the source rate and layout are settled, the
 * resampler is rebuilt if the input differs from what it was built for, the buffer is grown if
 * needed, and the samples are converted. The resampler and the description of its input live in
 * the file's audio stream and carry over between frames. Conversion does not notice a new output
 * format, so the reader checks resamplerDeliversFormat and flushes beforehand. Once the decoder is
 * drained, drainAudioResampler fetches the tail.
 */
#include "engine/audio/AudioResampler.h"

#include <algorithm>
#include <climits>

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "engine/file/FfmpegHelpers.h"
#include "foundation/Logger.h"
#include "engine/state/NrFileRole.h"

namespace {

// Both bounds are inclusive. A frame that gives rate 0 fails here, so a decoder rate of 48000 is
// used in its place.
bool plausibleRate(int rate) { return rate >= 1000 && rate <= 768000; }

// An unspecified layout passes FFmpeg's check with a channel count alone, but says nothing of
// which speaker each channel feeds. It is refused here, and sourceLayout uses just its count.
bool usableLayout(const AVChannelLayout& layout) {
    return av_channel_layout_check(&layout) && layout.order != AV_CHANNEL_ORDER_UNSPEC;
}

// The rate the frame's samples are at: the frame's, else the decoder's, else the stream's.
int sourceRate(const nr_file* file, const AVFrame* frame) {
    if (plausibleRate(frame->sample_rate)) return frame->sample_rate;
    const AudioStreamState& audio = file->nr_audio_stream;
    if (audio.codec_ctx != nullptr && plausibleRate(audio.codec_ctx->sample_rate)) return audio.codec_ctx->sample_rate;
    // This last resort is not held to the plausible range; the conversion refuses a result of 0 or
    // less.
    return audio.stream != nullptr ? audio.stream->codecpar->sample_rate : 0;
}

// The frame's channel layout, else the decoder's, else the default layout for the first known
// channel count.
NrResult sourceLayout(nr_file* file, const AVFrame* frame, AVChannelLayout* layout) {
    const AudioStreamState& audio = file->nr_audio_stream;
    if (usableLayout(frame->ch_layout)) {
        const int rc = av_channel_layout_copy(layout, &frame->ch_layout);
        if (rc < 0) return nrUnknownError(file, "failed to copy audio frame channel layout: {}", avErrorToString(rc));
        return NrResult();
    }
    if (audio.codec_ctx != nullptr && usableLayout(audio.codec_ctx->ch_layout)) {
        const int rc = av_channel_layout_copy(layout, &audio.codec_ctx->ch_layout);
        if (rc < 0) return nrUnknownError(file, "failed to copy codec audio channel layout: {}", avErrorToString(rc));
        return NrResult();
    }
    // Reached when neither layout names its channels. A frame that says only "2 channels" gets
    // FFmpeg's default for two, which is stereo.
    int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 && audio.codec_ctx != nullptr) channels = audio.codec_ctx->ch_layout.nb_channels;
    if (channels <= 0 && audio.stream != nullptr) channels = audio.stream->codecpar->ch_layout.nb_channels;
    if (channels <= 0) return nrUnknownError(file, "audio frame has no valid channel layout");
    av_channel_layout_default(layout, channels);
    return NrResult();
}

// Samples per plane the buffer's memory holds in this format.
std::int64_t bufferCapacity(const AudioSampleBuffer& buffer, const AudioOutputFormat& format) {
    // The capacity comes from lineSize because the samples field is overwritten with the length of
    // the last block. With 4-byte samples and a lineSize of 4096, a planar buffer holds 1024
    // samples, an interleaved stereo one 512.
    if (buffer.planes == nullptr) return 0;
    const auto sampleFormat = static_cast<AVSampleFormat>(format.sampleFormat);
    const int bytesPerSample = av_get_bytes_per_sample(sampleFormat);
    const int channels = format.layout.nb_channels;
    if (bytesPerSample <= 0 || channels <= 0) return 0;
    const std::int64_t capacity = av_sample_fmt_is_planar(sampleFormat)
                                      ? buffer.lineSize / bytesPerSample
                                      : buffer.lineSize / (static_cast<std::int64_t>(bytesPerSample) * channels);
    // Memory laid out for another channel count or format is not reused.
    int lineSize = 0;
    // The total size is worked out again for the asked format and compared with what was
    // allocated. Two float planes of 4096 bytes make 8192; asked for as planar mono, the sum gives
    // 4096, so the capacity counts as 0 and the buffer is allocated anew.
    const int size = av_samples_get_buffer_size(&lineSize, channels, static_cast<int>(capacity), sampleFormat, 0);
    return size == buffer.bytes ? capacity : 0;
}

// Must run after the source layout is stored in the stream, since that stored copy is logged as
// the resolved one. FFmpeg returns a null name for a format it does not know, hence the "none"
// texts.
void logResamplerSetup(const nr_file* file, const AVFrame* frame, int rate, const AudioOutputFormat& format) {
    const AudioStreamState& audio = file->nr_audio_stream;
    const AVCodecContext* codec = audio.codec_ctx;
    const char* frameFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    const char* outputFormat = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format.sampleFormat));
    ZEL_LOG_INFO(
        "[AUDIO] nr_file#{} role={} parent_nr_file_id={} swr_config frame_fmt={} frame_rate={} frame_layout={} "
        "codec_rate={} codec_layout={} resolved_rate={} resolved_layout={} dst_rate={} dst_layout={} dst_fmt={}",
        file->id, nrFileRoleName(file->role), file->parent_id, frameFormat ? frameFormat : "none", frame->sample_rate,
        describeChannelLayout(&frame->ch_layout), codec ? codec->sample_rate : 0,
        codec ? describeChannelLayout(&codec->ch_layout) : std::string("<invalid>"), rate,
        describeChannelLayout(&audio.swr_in_layout), format.sampleRate, describeChannelLayout(&format.layout),
        outputFormat ? outputFormat : "none");
}

// Frees the resampler and builds one from the stored input to the output format.
NrResult buildResampler(nr_file* file, const AudioOutputFormat& format) {
    AudioStreamState& audio = file->nr_audio_stream;
    // Sets the pointer to null, so that the next call allocates a fresh context instead of
    // reconfiguring the old one.
    swr_free(&audio.swr_ctx);
    int rc = swr_alloc_set_opts2(&audio.swr_ctx, const_cast<AVChannelLayout*>(&format.layout),
                                 static_cast<AVSampleFormat>(format.sampleFormat), format.sampleRate,
                                 &audio.swr_in_layout, static_cast<AVSampleFormat>(audio.swr_in_format),
                                 audio.swr_in_rate, 0, nullptr);
    if (rc < 0) {
        ZEL_LOG_ERROR("[PERF] nr_file#{} swr_alloc_set_opts2 failed", file->id);
        // Leaves no half-configured resampler behind: with a null pointer the next frame tries to
        // build one again, even if its input is unchanged.
        swr_free(&audio.swr_ctx);
        return nrUnknownError(file, "failed set swr options: {}", avErrorToString(rc));
    }
    if (audio.swr_ctx == nullptr) return nrUnknownError("Failed condition nr_file.nr_audio_stream.swr_ctx");
    rc = swr_init(audio.swr_ctx);
    if (rc < 0) {
        ZEL_LOG_ERROR("[PERF] nr_file#{} swr_init failed", file->id);
        swr_free(&audio.swr_ctx);
        return nrUnknownError(file, "failed to initialize swr context: {}", avErrorToString(rc));
    }
    return NrResult();
}

}  // namespace

std::string describeChannelLayout(const AVChannelLayout* layout) {
    char text[256] = {};
    if (layout == nullptr || av_channel_layout_describe(layout, text, sizeof(text)) < 0 || text[0] == '\0')
        return "<invalid>";
    return text;
}

NrResult reallocate_audio_sample_buffer(AudioSampleBuffer* buffer, const AudioOutputFormat& format,
                                        std::int32_t samples) {
    // The old memory goes first, so earlier samples do not survive and plane pointers taken before
    // this call are no longer valid.
    freeAudioSampleBuffer(*buffer);
    const int size = av_samples_alloc_array_and_samples(&buffer->planes, &buffer->lineSize, format.layout.nb_channels,
                                                        samples, static_cast<AVSampleFormat>(format.sampleFormat), 0);
    if (size < 0) {
        ZEL_LOG_ERROR("av_samples_alloc_array_and_samples() error: Could not allocate destination samples");
        buffer->planes = nullptr;
        buffer->lineSize = 0;
        return NrResult(nrOutOfMemory);
    }
    buffer->samples = samples;
    // The total over all planes, against which bufferCapacity checks a later format.
    buffer->bytes = size;
    return NrResult();
}

NrResult ensureAudioBufferCapacity(AudioSampleBuffer* buffer, const AudioOutputFormat& format, std::int64_t samples) {
    if (bufferCapacity(*buffer, format) >= samples) return NrResult();
    // FFmpeg rounds the count up to a multiple of 32 when it chooses the alignment itself; the
    // margin keeps that rounding, and the narrowing below, within int.
    if (samples > INT_MAX - 64) {
        ZEL_LOG_ERROR("av_samples_alloc_array_and_samples() error: Could not allocate destination samples");
        return NrResult(nrOutOfMemory);
    }
    return reallocate_audio_sample_buffer(buffer, format, static_cast<std::int32_t>(samples));
}

// Reads the output settings back from the resampler itself, so no separate record of them has to
// be kept in step.
bool resamplerDeliversFormat(SwrContext* resampler, const AudioOutputFormat& format) {
    if (resampler == nullptr) return false;
    std::int64_t rate = 0;
    AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;
    AVChannelLayout layout{};
    bool same = av_opt_get_int(resampler, "out_sample_rate", 0, &rate) >= 0 && rate == format.sampleRate &&
                av_opt_get_sample_fmt(resampler, "out_sample_fmt", 0, &sampleFormat) >= 0 &&
                sampleFormat == format.sampleFormat && av_opt_get_chlayout(resampler, "out_chlayout", 0, &layout) >= 0 &&
                av_channel_layout_compare(&layout, &format.layout) == 0;
    // The option getter fills in a copy that belongs to this function. If an earlier comparison
    // failed, the layout is still zeroed and this does nothing.
    av_channel_layout_uninit(&layout);
    return same;
}

NrResult audio_copy_samples_to_samples_buffer(nr_file* file, AVFrame* frame, const AudioOutputFormat& format,
                                              AudioSampleBuffer* buffer) {
    AudioStreamState& audio = file->nr_audio_stream;
    const int rate = sourceRate(file, frame);
    if (rate <= 0) return nrUnknownError(file, "audio frame has no valid sample rate");
    AVChannelLayout layout{};
    NrResult resolved = sourceLayout(file, frame, &layout);
    if (!resolved.ok()) return resolved;

    // An unchanged input keeps the resampler and the samples it holds, so the sound runs on
    // smoothly from frame to frame.
    const bool changed = frame->format != audio.swr_in_format ||
                         av_channel_layout_compare(&layout, &audio.swr_in_layout) != 0 || rate != audio.swr_in_rate;
    if (changed || audio.swr_ctx == nullptr) {
        audio.swr_in_format = frame->format;
        audio.swr_in_rate = rate;
        // The stream keeps its own copy of the layout, because later frames are compared with it
        // after the local one is released.
        av_channel_layout_uninit(&audio.swr_in_layout);
        const int rc = av_channel_layout_copy(&audio.swr_in_layout, &layout);
        if (rc < 0) {
            av_channel_layout_uninit(&layout);
            return nrUnknownError(file, "failed to cache audio source channel layout: {}", avErrorToString(rc));
        }
        logResamplerSetup(file, frame, rate, format);
        NrResult built = buildResampler(file, format);
        if (!built.ok()) {
            av_channel_layout_uninit(&layout);
            return built;
        }
    }
    av_channel_layout_uninit(&layout);
    if (audio.swr_ctx == nullptr) return nrUnknownError("Failed condition nr_file.nr_audio_stream.swr_ctx");

    // Room for this frame and for what the resampler still holds from earlier ones.
    const std::int64_t frameSamples = av_rescale_rnd(frame->nb_samples, format.sampleRate, rate, AV_ROUND_UP);
    // The delay is asked for at the source rate so that it can be added to the frame's count. A
    // frame of 1024 samples from 44100 to 48000 needs 1115; with 16 more held back, 1040 become
    // 1132.
    const std::int64_t pending =
        av_rescale_rnd(swr_get_delay(audio.swr_ctx, rate) + frame->nb_samples, format.sampleRate, rate, AV_ROUND_UP);
    NrResult room = ensureAudioBufferCapacity(buffer, format, std::max(frameSamples, pending));
    if (!room.ok()) return room;

    // The whole capacity is offered, and output that does not fit stays in the resampler for the
    // next call. extended_data also reaches the planes beyond the eight that data can list.
    const int produced =
        swr_convert(audio.swr_ctx, buffer->planes, static_cast<int>(bufferCapacity(*buffer, format)),
                    const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (produced < 0) {
        buffer->samples = 0;
        return nrUnknownError(file, "swr_convert_error {}", produced);
    }
    // May be fewer than the room allowed, even 0 while the resampler is still gathering input.
    buffer->samples = produced;
    return NrResult();
}

// audio_decode_frame calls this again at each request after the decoder has ended, until a call
// leaves the block empty; only then does it report the end.
NrResult drainAudioResampler(nr_file* file, const AudioOutputFormat& format, AudioSampleBuffer* buffer) {
    SwrContext* resampler = file->nr_audio_stream.swr_ctx;
    buffer->samples = 0;
    if (resampler == nullptr) return NrResult();
    // The bound FFmpeg gives, with a little room besides; whatever does not fit comes next time.
    const int left = std::max(swr_get_out_samples(resampler, 0), 0) + 256;
    NrResult room = ensureAudioBufferCapacity(buffer, format, left);
    if (!room.ok()) return room;
    // Null input tells swresample that no more sound follows, so it gives out the samples it was
    // holding back for its filter.
    const int produced =
        swr_convert(resampler, buffer->planes, static_cast<int>(bufferCapacity(*buffer, format)), nullptr, 0);
    if (produced < 0) return nrUnknownError(file, "swr_convert_error {}", produced);
    buffer->samples = produced;
    return NrResult();
}
