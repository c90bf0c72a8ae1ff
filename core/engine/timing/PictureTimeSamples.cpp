/*
 * Collects a stream's picture times by two routes: the index entries the open demuxer already
 * holds, or the first packets read through a second demuxer, which leaves the clip's own read
 * position alone. Both give ticks of the stream's time base, in index or packet order and not
 * sorted.
 */
#include "engine/timing/PictureTimeSamples.h"

#include <memory>

#include "engine/file/DemuxerHandle.h"
#include "engine/file/FfmpegHelpers.h"

namespace {

constexpr std::int32_t packetsPerPicture = 4;  // packets of every stream read per picture looked for

}  // namespace

std::vector<std::int64_t> indexedSampleTimes(const AVStream* stream) {
    std::vector<std::int64_t> times;
    AVStream* indexed = const_cast<AVStream*>(stream);  // FFmpeg's accessor takes a mutable stream
    const int entries = avformat_index_get_entries_count(indexed);
    times.reserve(static_cast<std::size_t>(entries > 0 ? entries : 0));
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(indexed, i);
        if (entry == nullptr || (entry->flags & AVINDEX_DISCARD_FRAME) || entry->timestamp == AV_NOPTS_VALUE) continue;
        times.push_back(entry->timestamp);
    }
    return times;
}

namespace {

std::vector<std::int64_t> readHeadPictureTimes(nr_file* file, const AVStream* stream, std::int32_t pictures) {
    std::vector<std::int64_t> times;
    DemuxerHandle probe;
    // Streams are matched by index alone, so a differing time base gives an empty list: its ticks
    // could not be compared with the caller's.
    if (pictures <= 0 || file->heldFile.openInput(probe, file->path) < 0 ||
        static_cast<unsigned>(stream->index) >= probe->nb_streams ||
        av_cmp_q(probe->streams[stream->index]->time_base, stream->time_base) != 0)
        return times;
    const std::unique_ptr<AVPacket, AVPacketDeleter> owned(av_packet_alloc());
    AVPacket* packet = owned.get();
    // The limit counts packets of every stream: 12 pictures allow 48 reads, so a thinly
    // interleaved stream can yield fewer times than asked for.
    const std::int64_t readLimit = static_cast<std::int64_t>(pictures) * packetsPerPicture;
    for (std::int64_t reads = 0; packet != nullptr && reads < readLimit &&
                                 times.size() < static_cast<std::size_t>(pictures);
         ++reads) {
        av_packet_unref(packet);
        // The end of the file or a read error keeps the times gathered so far.
        if (av_read_frame(probe, packet) < 0) break;
        if (packet->stream_index != stream->index || (packet->flags & AV_PKT_FLAG_DISCARD)) continue;
        // One picture without a time empties the list, since skipping it would leave a false
        // double spacing.
        if (packet->pts == AV_NOPTS_VALUE) {
            times.clear();
            break;
        }
        times.push_back(packet->pts);
    }
    return times;
}

}  // namespace

std::vector<std::int64_t> headPictureTimes(nr_file* file, const AVStream* stream, std::int32_t pictures) {
    if (file->facts == nullptr) return readHeadPictureTimes(file, stream, pictures);
    return file->facts->longerHeadTimes(stream->index, [&] { return readHeadPictureTimes(file, stream, pictures); });
}
