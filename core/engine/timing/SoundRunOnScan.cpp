#include "engine/timing/SoundRunOnScan.h"

#include <map>

#include "engine/timing/SoundRunOn.h"

namespace {

// A file at most this long is read, once per file in the process, at about a millisecond per MiB; a
// longer file without joins is only glanced at (a remuxed join then declares the span of its times).
constexpr std::int64_t readFileBytes = 8 * 1024 * 1024;

struct AudioScan {
    AVRational timeBase;
    std::int64_t frameTicks;  // a frame's length from the header, for frames the demuxer gives none
    SoundRunOnCounter counter;
};

const AVStream* audioStreamWithId(const AVFormatContext* context, int id) {
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->id == id && stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return stream;
    }
    return nullptr;
}

bool holdsAudio(const AVFormatContext* context) {
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    return false;
}

// A frame's length in the stream's time base from the header's frame size; 0 when unknown.
std::int64_t frameTicks(const AVStream* described, AVRational timeBase) {
    const AVCodecParameters* parameters = described->codecpar;
    if (parameters->frame_size <= 0 || parameters->sample_rate <= 0) return 0;
    return av_rescale_q(parameters->frame_size, AVRational{1, parameters->sample_rate}, timeBase);
}

// Sets every stream the header does not describe as audio to be skipped, streams the demuxer
// finds while reading included.
void skipAllButAudio(AVFormatContext* scan, const AVFormatContext* demuxer) {
    for (unsigned i = 0; i < scan->nb_streams; ++i)
        if (audioStreamWithId(demuxer, scan->streams[i]->id) == nullptr) scan->streams[i]->discard = AVDISCARD_ALL;
}

}  // namespace

std::vector<SoundRunOn> readSoundRunOn(const nr_file* file, const AVFormatContext* demuxer, std::int64_t& bytesRead) {
    if (!holdsAudio(demuxer)) return {};
    DemuxerHandle scan;
    if (file->heldFile.openInput(scan, file->path) < 0 || scan->pb == nullptr || avio_size(scan->pb) > readFileBytes)
        return {};
    // No stream-info probe: it would decode pictures. Without it a parser gives the frames it
    // splits off no length; the header's frame size gives it.
    std::map<int, AudioScan> audio;
    AVPacket* packet = av_packet_alloc();
    skipAllButAudio(scan, demuxer);
    unsigned known = scan->nb_streams;
    while (packet != nullptr && av_read_frame(scan, packet) >= 0) {
        if (scan->nb_streams != known) {
            skipAllButAudio(scan, demuxer);
            known = scan->nb_streams;
        }
        const AVStream* stream = scan->streams[packet->stream_index];
        const AVStream* described = audioStreamWithId(demuxer, stream->id);
        if (described != nullptr) {
            AudioScan& found = audio.try_emplace(stream->id, AudioScan{stream->time_base,
                                                                      frameTicks(described, stream->time_base),
                                                                      SoundRunOnCounter(stream->time_base)})
                                   .first->second;
            const std::int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            found.counter.note(time, packet->duration > 0 ? packet->duration : found.frameTicks);
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    bytesRead += scan->pb->bytes_read;
    std::vector<SoundRunOn> found;
    for (const auto& [id, stream] : audio)
        if (stream.counter.ticks() > 0) found.push_back({id, stream.timeBase, stream.counter.ticks()});
    return found;
}
