#include "engine/audio/AudioStreamHeader.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "engine/demux/DemuxPrimitives.h"
#include "engine/file/FfmpegHelpers.h"
#include "engine/timing/JoinedRecordingScan.h"
#include "engine/timing/PacketTailEnd.h"

namespace {

// The end of the stream's last packet read on a second demuxer of the held file: the header
// demuxer is handed to the video later, and a seek to the end leaves an MPEG demuxer's seeks
// afterwards landing elsewhere. AV_NOPTS_VALUE when the second demuxer does not see the stream.
std::int64_t lastPacketEndOnSecondDemuxer(nr_file* file, const AVStream* stream) {
    DemuxerSlot second;
    if (file->heldFile.openInput(&second.ctx, file->path) < 0) {
        avformat_close_input(&second.ctx);
        return AV_NOPTS_VALUE;
    }
    std::int64_t end = AV_NOPTS_VALUE;
    if (avformat_find_stream_info(second.ctx, nullptr) >= 0 && stream->index >= 0 &&
        static_cast<unsigned>(stream->index) < second.ctx->nb_streams) {
        const AVStream* same = second.ctx->streams[stream->index];
        if (same->id == stream->id && same->codecpar->codec_id == stream->codecpar->codec_id &&
            same->start_time != AV_NOPTS_VALUE)
            end = lastPacketEnd(file, second, same);
    }
    avformat_close_input(&second.ctx);
    return end;
}


bool readNumber(const char*& p, std::int64_t& value) {
    if (*p < '0' || *p > '9') return false;
    value = 0;
    while (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (value > 1000000000) return false;
        ++p;
    }
    return true;
}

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

std::int64_t parseDurationText(const char* text) {
    if (text == nullptr) return AV_NOPTS_VALUE;
    const char* p = text;
    std::int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
    if (!readNumber(p, hours) || *p++ != ':') return AV_NOPTS_VALUE;
    if (!readNumber(p, minutes) || *p++ != ':') return AV_NOPTS_VALUE;
    if (!readNumber(p, seconds)) return AV_NOPTS_VALUE;
    if (minutes >= 60 || seconds >= 60) return AV_NOPTS_VALUE;
    if (*p == '.' || *p == ',') {
        ++p;
        if (*p < '0' || *p > '9') return AV_NOPTS_VALUE;
        std::int64_t scale = 100000;
        while (*p >= '0' && *p <= '9') {
            fraction += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return AV_NOPTS_VALUE;
    return (hours * 3600 + minutes * 60 + seconds) * 1000000 + fraction;
}

std::int64_t parseDurationTag(AVDictionary* metadata) {
    if (metadata == nullptr) return AV_NOPTS_VALUE;
    if (const AVDictionaryEntry* entry = av_dict_get(metadata, "DURATION", nullptr, 0)) {
        const std::int64_t value = parseDurationText(entry->value);
        if (value != AV_NOPTS_VALUE && value > 0) return value;
    }
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        if (std::strlen(entry->key) < 9 || strncasecmp(entry->key, "DURATION-", 9) != 0) continue;
        const std::int64_t value = parseDurationText(entry->value);
        if (value != AV_NOPTS_VALUE && value > 0) return value;
    }
    return AV_NOPTS_VALUE;
}

NrResult loadAudioStreamHeader(nr_file* file, DemuxerSlot& demuxer, AVStream* stream, NrFileHeader* header) {
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->codec_type != AVMEDIA_TYPE_AUDIO)
        return nrUnknownError("Failed condition stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO");
    std::int64_t duration = AV_NOPTS_VALUE;
    std::int64_t start = 0;
    if (stream->duration >= 1) duration = ticksToMicros(stream->duration, stream->time_base);
    else {
        duration = parseDurationTag(stream->metadata);
        if (duration == AV_NOPTS_VALUE || duration < 1)
            duration = demuxer.ctx->duration >= 1 ? demuxer.ctx->duration : AV_NOPTS_VALUE;
    }
    findJoinedRecordings(file, demuxer);
    if (const std::int64_t joined = joinedStreamLengthMicros(file->timeline, stream->index); joined != AV_NOPTS_VALUE)
        duration = joined + soundRunOnMicros(file->timeline, stream->id);
    else if (file->container.mpegClock && stream->start_time != AV_NOPTS_VALUE) {
        // The demuxer's estimate counts a PES packet of several frames as one: the last packets say.
        const std::int64_t end = &demuxer == &file->aud_format_ctx ? lastPacketEnd(file, demuxer, stream)
                                                                   : lastPacketEndOnSecondDemuxer(file, stream);
        // Every frame is delivered, also the sound that overlaps the next where the times step back.
        if (end != AV_NOPTS_VALUE && end > stream->start_time)
            duration = ticksToMicros(end - stream->start_time, stream->time_base) +
                       soundRunOnMicros(file->timeline, stream->id);
    }
    if ((file->options.accurate_duration && *file->options.accurate_duration) || duration == AV_NOPTS_VALUE) {
        std::int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        NrResult scan = findStreamTimeInfoFromPackets(file, demuxer, stream->index, &first, &end);
        if (!scan.ok()) return scan;
        if (first != AV_NOPTS_VALUE && end != AV_NOPTS_VALUE) {
            duration = ticksToMicros(end, stream->time_base);
            start = ticksToMicros(first, stream->time_base);
        } else {
            duration = 0;
        }
    }
    // A negative start is sound cut from the front (priming an edit list hides), except on the MPEG
    // clock, where it is a start shortly before the 33-bit clock wraps and the length is whole.
    if (stream->start_time != AV_NOPTS_VALUE && stream->start_time < 0 && !file->container.mpegClock)
        duration -= ticksToMicros(-stream->start_time, stream->time_base);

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
