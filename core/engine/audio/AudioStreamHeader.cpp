#include "engine/audio/AudioStreamHeader.h"

#include <algorithm>

#include "engine/state/WrittenEndRecord.h"
#include "engine/timing/SoundStart.h"
#include "engine/timing/StreamLength.h"

namespace {

std::int32_t sampleKind(int format) {
    switch (av_get_packed_sample_fmt(static_cast<AVSampleFormat>(format))) {
        case AV_SAMPLE_FMT_U8: return 0;
        case AV_SAMPLE_FMT_S16: return 1;
        case AV_SAMPLE_FMT_S32: return 2;
        case AV_SAMPLE_FMT_FLT: return 3;
        case AV_SAMPLE_FMT_DBL: return 4;
        default: return -1;
    }
}

}  // namespace

NrResult loadAudioStreamHeader(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, NrFileHeader* header) {
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
        return nrUnknownError("Failed condition stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO");
    AudioStreamLength length;
    NrResult measured = measureAudioStreamLength(file, demuxer, stream, length);
    if (!measured.ok()) return measured;
    const std::int64_t duration = length.durationMicros;
    const std::int64_t start = length.startMicros;

    const int channelLimit = file->options.max_channels ? *file->options.max_channels : 24;
    av_channel_layout_uninit(&header->output.layout);
    header->output.sampleFormat = AV_SAMPLE_FMT_FLTP;
    header->output.sampleRate = parameters->sample_rate;
    av_channel_layout_default(&header->output.layout, std::min(channelLimit, parameters->ch_layout.nb_channels));
    header->sampleRate = header->output.sampleRate;
    header->channels = header->output.layout.nb_channels;
    header->audioBitRate = static_cast<std::int32_t>(static_cast<std::uint32_t>(parameters->bit_rate & 0xffffffff));
    header->audioDurationMicros = duration;
    header->audioStartMicros = start;
    header->sampleType = sampleKind(parameters->format);
    header->audioCodecId = parameters->codec_id;
    header->audioCodecName = avcodec_get_name(parameters->codec_id);
    header->audioStream = stream->index;
    header->hasAudio = 1;
    return NrResult();
}

void copyAudioStreamHeader(const NrFileHeader& described, NrFileHeader* header) {
    header->output = described.output;
    header->sampleRate = described.sampleRate;
    header->channels = described.channels;
    header->audioBitRate = described.audioBitRate;
    header->audioDurationMicros = described.audioDurationMicros;
    header->audioStartMicros = described.audioStartMicros;
    header->sampleType = described.sampleType;
    header->audioCodecId = described.audioCodecId;
    header->audioCodecName = described.audioCodecName;
    header->audioStream = described.audioStream;
    header->hasAudio = described.hasAudio;
}

namespace {

void placeSoundLead(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    // The picture's facts as the open copied them: never the video stream itself, which a video
    // read on another thread may free by opening its demuxer anew.
    audio.soundLead = soundLeadOverPicture(file->container, audio.stream, file->picture);
    // A file that did not yet hold the stream's first packet when its index was made (a fragmented
    // recording whose first fragment is still being written): FFmpeg read none of the stream's
    // packets, and the start time it gives is one filled in from the other streams.
    audio.soundLeadProvisional = indexLacksStreamStart(file->aud_format_ctx.writtenEnd, *file, audio.stream);
}

}  // namespace

void placeSoundOnPicture(nr_file* file, NrFileHeader* header) {
    AudioStreamState& audio = file->nr_audio_stream;
    audio.soundLead = 0;
    audio.soundLeadProvisional = false;
    if (audio.stream == nullptr) return;
    placeSoundLead(file);
    const std::int32_t rate = header->output.sampleRate;
    const std::int64_t samples = soundLeadSamples(audio.soundLead, audio.stream->time_base, rate);
    if (samples == 0) return;
    // The declared length runs from the picture's first frame to the end of the sound.
    header->audioDurationMicros = std::max<std::int64_t>(0, header->audioDurationMicros + av_rescale(samples, 1000000, rate));
}

void placeProvisionalSoundAgain(nr_file* file) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (!audio.soundLeadProvisional || audio.stream == nullptr) return;
    placeSoundLead(file);
}

namespace {

// The stream's start as its demuxer indexed it, when that lies at or before the frame's time; else
// the frame's time.
std::int64_t indexedStartBefore(const AVStream* stream, std::int64_t frameTime) {
    const AVIndexEntry* first = avformat_index_get_entry(const_cast<AVStream*>(stream), 0);
    return first != nullptr && first->timestamp != AV_NOPTS_VALUE && first->timestamp <= frameTime ? first->timestamp
                                                                                                   : frameTime;
}

}  // namespace

std::int64_t placeProvisionalSoundByFirstFrame(nr_file* file, std::int64_t frameTime) {
    AudioStreamState& audio = file->nr_audio_stream;
    if (!audio.soundLeadProvisional || audio.stream == nullptr || frameTime == AV_NOPTS_VALUE) return audio.soundLead;
    const std::int64_t start = indexedStartBefore(audio.stream, frameTime);
    audio.soundLead = soundLeadFromStart(file->container, start, audio.stream->time_base, file->picture);
    audio.soundLeadProvisional = false;
    // A file without a picture: its sound starts with its first decoded sample.
    if (file->picture.stream < 0) return audio.soundLead;
    return soundLeadOfFrameAfterStart(file->container, audio.soundLead, start, frameTime);
}

std::int64_t soundLeadOfFirstFrame(const nr_file* file, std::int64_t frameTime) {
    const AudioStreamState& audio = file->nr_audio_stream;
    // The picture as the headers chose it: the sound's own input, opened anew, knows no picture time.
    if (audio.stream == nullptr || file->picture.stream < 0) return audio.soundLead;
    return soundLeadOfFrameAfterStart(file->container, audio.soundLead, audio.stream->start_time, frameTime);
}
